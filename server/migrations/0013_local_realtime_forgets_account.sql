-- Local only: the change outbox keeps row images for ten minutes so that late
-- readers can catch up. Those images carry a deleted account's sketches,
-- names and addresses; they go with the account instead of lingering.
--
-- The rows that cascade from the account are captured while the delete
-- statement ends, after an ordinary trigger on the account would have run:
-- this one waits for the commit.

create or replace function pm_realtime.forget_user() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  who text := old.id::text;
begin
  -- Everyone may see community items; their removal still reaches open
  -- lists, reduced to the keys that name the row and not its owner.
  update pm_realtime.changes c
     set old_record = jsonb_strip_nulls(jsonb_build_object(
           'id', c.old_record -> 'id', 'brush_id', c.old_record -> 'brush_id',
           'font_id', c.old_record -> 'font_id'))
   where c.op = 'DELETE'
     and c.table_name in ('community_brushes', 'community_fonts', 'community_brush_hearts',
                          'community_font_hearts', 'community_brush_downloads', 'community_font_downloads')
     and c.old_record ->> 'user_id' = who;

  delete from pm_realtime.changes c
   where exists (
     select 1
       from (values (c.record), (c.old_record)) as image (rec)
      where image.rec is not null
        and (image.rec ->> 'user_id' = who or image.rec ->> 'sender_id' = who
             or image.rec ->> 'recipient_id' = who or image.rec ->> 'host_user_id' = who
             or (c.table_name = 'users' and image.rec ->> 'id' = who)));
  return null;
end
$$;

create constraint trigger forget_realtime_changes after delete on auth.users
  deferrable initially deferred
  for each row execute function pm_realtime.forget_user();
