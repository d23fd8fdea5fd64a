-- Distributing scostat's summary tables (summary_*) on Citus: run on the
-- coordinator after distribute.sql, and again whenever a scostat version
-- has made its summary tables anew (it drops those of another layout and
-- creates its own as plain tables); tables already distributed are left
-- as they are:
--
--   psql -v ON_ERROR_STOP=1 -d "$DATABASE_URL" -f scripts/citus/summaries.sql
--
-- The tables with a terminal column are distributed by it next to the
-- records (their fleet-wide rows, cashid 0, all lie in one shard); the
-- others, the bookkeeping, become reference tables. Rows present before
-- were copied into the shards; their local copies are dropped.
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
      AND c.oid NOT IN (SELECT logicalrelid FROM pg_dist_partition)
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
