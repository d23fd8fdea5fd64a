-- Distributing scostat's PostgreSQL tables by terminal, step 2 of 2: the
-- Citus calls. Run once on the coordinator after adjust.sql, with the citus
-- extension created in the database and the workers added, while no
-- scostat process is connected:
--
--   psql -v ON_ERROR_STOP=1 -d "$DATABASE_URL" -f scripts/citus/distribute.sql
--
-- The catalogue is small, read by every statistics query and bound by
-- unique constraints that do not contain the terminal (a store's name, a
-- terminal's address, a name within a store): its tables become reference
-- tables, copied whole to every node. The views over them (cash_store) and
-- over the sessions (session_duration) need nothing: a query over a view is
-- planned over its tables.
SELECT create_reference_table('store');
SELECT create_reference_table('cash');

-- The records are distributed by terminal, all in one co-location group:
-- the records of one terminal lie in one shard group, so what the server
-- writes and reads for one terminal goes to one node, and the fleet-wide
-- statistics, grouped by terminal or joined with the reference tables, run
-- on every node at once.
SELECT create_distributed_table('ad', 'cashid', colocate_with => 'none');
SELECT create_distributed_table('document', 'cashid', colocate_with => 'ad');
SELECT create_distributed_table('intervention', 'cashid', colocate_with => 'ad');
SELECT create_distributed_table('position', 'cashid', colocate_with => 'ad');
SELECT create_distributed_table('session', 'cashid', colocate_with => 'ad');

-- A receipt's payments have no terminal column. The server writes them by
-- their receipt's id (docid) in the receipt's transaction, reads them only
-- by that id, one receipt at a time, and never joins them with the
-- receipts in a statistics query; only a terminal's removal deletes them
-- through a sub-query over its receipts. Distributed by docid, every one of
-- those statements goes to a single shard, and the table belongs to no
-- group: its key is not a terminal.
SELECT create_distributed_table('document_payment', 'docid', colocate_with => 'none');

-- Summary tables (summary_*): those with a terminal column are distributed
-- by it next to the records (their fleet-wide rows, cashid 0, all lie in
-- one shard); the others, the bookkeeping, become reference tables.
DO $$
DECLARE
  t record;
BEGIN
  FOR t IN
    SELECT c.oid::regclass AS name,
           EXISTS (SELECT 1 FROM pg_attribute a
                   WHERE a.attrelid = c.oid AND a.attname = 'cashid' AND NOT a.attisdropped)
             AS by_terminal
    FROM pg_class c
    WHERE c.relkind = 'r' AND c.relnamespace = current_schema()::regnamespace
      AND c.relname LIKE 'summary\_%'
    ORDER BY c.relname
  LOOP
    IF t.by_terminal THEN
      PERFORM create_distributed_table(t.name, 'cashid', colocate_with => 'ad');
      PERFORM truncate_local_data_after_distributing_table(t.name);
    ELSE
      PERFORM create_reference_table(t.name);
    END IF;
  END LOOP;
END
$$;

-- Rows present before distributing were copied into the shards; their
-- local copies on the coordinator are dropped.
SELECT truncate_local_data_after_distributing_table('ad');
SELECT truncate_local_data_after_distributing_table('document');
SELECT truncate_local_data_after_distributing_table('intervention');
SELECT truncate_local_data_after_distributing_table('position');
SELECT truncate_local_data_after_distributing_table('session');
SELECT truncate_local_data_after_distributing_table('document_payment');
