-- Distributing scostat's PostgreSQL tables by terminal, step 2 of 2: the
-- Citus calls. Run once on the coordinator after adjust.sql, with the citus
-- extension created in the database and the workers added, while no
-- scostat process is connected:
--
--   psql -v ON_ERROR_STOP=1 -d "$DATABASE_URL" -f scripts/citus/distribute.sql
--
-- then summaries.sql for the summary tables.
--
-- The catalogue is small, read by every statistics query and bound by
-- unique constraints that do not contain the terminal (a store's name, a
-- terminal's address, a name within a store): its tables become reference
-- tables, copied whole to every node. The views over them (cash_store) and
-- over the sessions (session_duration) need nothing: a query over a view is
-- planned over its tables.
SELECT create_reference_table('store');
SELECT create_reference_table('store_time');
SELECT create_reference_table('cash');

-- The alerts' state, rules, maintenance windows and evaluation lease are
-- small and written by one process at a time: reference tables as well.
SELECT create_reference_table('alert');
SELECT create_reference_table('alert_rule');
SELECT create_reference_table('alert_maintenance');
SELECT create_reference_table('alert_lease');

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
-- through a sub-query over its receipts. Distributed by docid, each write
-- and read goes to a single shard, and the table belongs to no group: its
-- key is not a terminal.
SELECT create_distributed_table('document_payment', 'docid', colocate_with => 'none');

-- Rows present before distributing were copied into the shards; their
-- local copies on the coordinator are dropped.
SELECT truncate_local_data_after_distributing_table('ad');
SELECT truncate_local_data_after_distributing_table('document');
SELECT truncate_local_data_after_distributing_table('intervention');
SELECT truncate_local_data_after_distributing_table('position');
SELECT truncate_local_data_after_distributing_table('session');
SELECT truncate_local_data_after_distributing_table('document_payment');
