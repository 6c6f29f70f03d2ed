-- Local only: database changes for the real-time server. Each committed change
-- lands in an outbox and wakes the server with its id; the rows themselves can
-- be far larger than a notification may carry.

create schema if not exists pm_realtime;

create table pm_realtime.changes (
  id bigserial primary key,
  table_name text not null,
  op text not null,
  record jsonb,
  old_record jsonb,
  committed_at timestamptz not null default now()
);

create or replace function pm_realtime.capture() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  change_id bigint;
begin
  insert into pm_realtime.changes (table_name, op, record, old_record)
  values (tg_table_name, tg_op,
          case when tg_op = 'DELETE' then null else to_jsonb(new) end,
          case when tg_op = 'INSERT' then null else to_jsonb(old) end)
  returning id into change_id;
  perform pg_notify('pm_realtime', change_id::text);
  return null;
end
$$;

-- Whether `who` may read `rec` of `tbl`: the same rules as the tables' select
-- policies, evaluated on the row image of the change (a deleted row cannot be
-- queried any more).
create or replace function pm_realtime.can_read(tbl text, rec jsonb, who uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select case tbl
    when 'users' then true
    when 'sketches' then (rec ->> 'user_id')::uuid = who
    when 'sketch_public_links' then (rec ->> 'user_id')::uuid = who
    when 'user_brushes' then (rec ->> 'user_id')::uuid = who
    when 'user_fonts' then (rec ->> 'user_id')::uuid = who
    when 'community_brushes' then true
    when 'community_fonts' then true
    when 'community_brush_hearts' then true
    when 'community_font_hearts' then true
    when 'community_brush_downloads' then true
    when 'community_font_downloads' then true
    when 'sketch_live_sessions' then (rec ->> 'host_user_id')::uuid = who
      or pm_private.is_live_member((rec ->> 'id')::uuid, who)
    when 'sketch_live_participants' then (rec ->> 'user_id')::uuid = who
      or pm_private.is_live_member((rec ->> 'session_id')::uuid, who)
    when 'sketch_live_invites' then (rec ->> 'sender_id')::uuid = who or (rec ->> 'recipient_id')::uuid = who
    when 'sketch_shares' then (rec ->> 'sender_id')::uuid = who or (rec ->> 'recipient_id')::uuid = who
    else false
  end
$$;

do $$
declare t text;
begin
  foreach t in array array['users', 'sketches', 'sketch_public_links', 'sketch_live_sessions',
    'sketch_live_participants', 'sketch_live_invites', 'sketch_shares', 'user_brushes',
    'community_brushes', 'community_brush_hearts', 'community_brush_downloads', 'user_fonts',
    'community_fonts', 'community_font_hearts', 'community_font_downloads']
  loop
    execute format('create trigger realtime_capture after insert or update or delete on public.%I
      for each row execute function pm_realtime.capture()', t);
  end loop;
end
$$;
