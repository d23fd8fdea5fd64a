-- Distributing scostat's PostgreSQL tables by terminal, step 1 of 2: the
-- schema adjustments. Plain PostgreSQL accepts them and the server works on
-- the adjusted schema as before; run them once on the database (on Citus:
-- on the coordinator) after scostat has created its schema and while no
-- scostat process is connected:
--
--   psql -v ON_ERROR_STOP=1 -d "$DATABASE_URL" -f scripts/citus/adjust.sql
--
-- A distributed table's primary key and unique constraints must contain
-- its distribution column. The record tables are distributed by terminal
-- (cashid), so their primary keys become (id, cashid); the receipt payments
-- are distributed by their receipt (docid), so theirs becomes (id, docid).
-- The id stays the key's first column: its index still serves look-ups and
-- ranges by id. The ids still come from one sequence per table, so they stay
-- unique without the constraint saying so. The unique constraints on
-- (cashid, date) and (cashid, begin), which refuse a repeated record, already
-- contain cashid and stay as they are. Each key keeps its name (<table>_pkey).
--
-- Adding a column to a primary key makes it NOT NULL: the server always
-- stores a record with its terminal, and a payment with its receipt.
BEGIN;
ALTER TABLE ad DROP CONSTRAINT ad_pkey, ADD CONSTRAINT ad_pkey PRIMARY KEY (id, cashid);
ALTER TABLE document DROP CONSTRAINT document_pkey,
  ADD CONSTRAINT document_pkey PRIMARY KEY (id, cashid);
ALTER TABLE document_payment DROP CONSTRAINT document_payment_pkey,
  ADD CONSTRAINT document_payment_pkey PRIMARY KEY (id, docid);
ALTER TABLE intervention DROP CONSTRAINT intervention_pkey,
  ADD CONSTRAINT intervention_pkey PRIMARY KEY (id, cashid);
ALTER TABLE position DROP CONSTRAINT position_pkey,
  ADD CONSTRAINT position_pkey PRIMARY KEY (id, cashid);
ALTER TABLE session DROP CONSTRAINT session_pkey,
  ADD CONSTRAINT session_pkey PRIMARY KEY (id, cashid);
COMMIT;
