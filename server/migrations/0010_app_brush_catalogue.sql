-- The brush catalogue as other users see it: what a brush row may hold,
-- counters that stay exact when several users like or download at once, and
-- the artists' ranking computed from the like and download rows themselves.

-- Community rows are shown to everyone, so what goes in is bounded here rather
-- than trusted to each client: names and descriptions are tidied and clipped,
-- settings must be one JSON object of modest size, and pictures must be image
-- data URLs of a bounded length. Refusals carry a message fit to show as is.
create or replace function pm_private.brush_row_guard() returns trigger
language plpgsql set search_path = '' as $$
declare
  picture_pattern constant text := '^data:image/(png|jpeg|webp);base64,[A-Za-z0-9+/=]*$';
begin
  -- The counters' own updates change no text.
  if pg_trigger_depth() > 1 then
    return new;
  end if;
  new.name := left(btrim(regexp_replace(coalesce(new.name, ''), '\s+', ' ', 'g')), 80);
  if new.name = '' then
    raise check_violation using message = 'Brush name is required.';
  end if;
  new.description := left(btrim(coalesce(new.description, '')), 500);
  if new.settings is null or jsonb_typeof(new.settings) <> 'object' then
    raise check_violation using message = 'Brush settings must be a JSON object.';
  end if;
  if octet_length(new.settings::text) > 65536 then
    raise check_violation using message = 'Brush settings are too large.';
  end if;
  if new.preview_data_url is not null and (octet_length(new.preview_data_url) > 2097152
      or new.preview_data_url !~ picture_pattern) then
    raise check_violation using message = 'Brush preview must be a PNG, JPEG or WebP picture of at most 2 MB.';
  end if;
  if tg_table_name = 'user_brushes' then
    new.author_display_name := left(btrim(new.author_display_name), 80);
    if new.image_texture_data_url is not null and (octet_length(new.image_texture_data_url) > 16777216
        or new.image_texture_data_url !~ picture_pattern) then
      raise check_violation using message = 'Stamp image must be a PNG, JPEG or WebP picture of at most 16 MB.';
    end if;
  end if;
  return new;
end
$$;

drop trigger if exists brush_row_guard on public.user_brushes;
create trigger brush_row_guard before insert or update on public.user_brushes
  for each row execute function pm_private.brush_row_guard();
drop trigger if exists brush_row_guard on public.community_brushes;
create trigger brush_row_guard before insert or update on public.community_brushes
  for each row execute function pm_private.brush_row_guard();

-- Two users liking the same brush at once each counted only the rows their own
-- statement could see, so the last writer could store one like too few. Taking
-- the brush row's lock first makes the count run after the other transaction
-- has committed. The lock is the one the update takes anyway: a stronger one
-- would deadlock with the key-share lock every like's foreign key holds.
create or replace function pm_private.recount_brush() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  item uuid;
begin
  item := case when tg_op = 'DELETE' then old.brush_id else new.brush_id end;
  perform 1 from public.community_brushes where id = item for no key update;
  if tg_table_name = 'community_brush_hearts' then
    update public.community_brushes set hearts_count =
      (select count(*) from public.community_brush_hearts h where h.brush_id = item) where id = item;
  else
    update public.community_brushes set downloads_count =
      (select count(*) from public.community_brush_downloads d where d.brush_id = item) where id = item;
  end if;
  return null;
end
$$;

create or replace function pm_private.recount_font() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  item uuid;
begin
  item := case when tg_op = 'DELETE' then old.font_id else new.font_id end;
  perform 1 from public.community_fonts where id = item for no key update;
  if tg_table_name = 'community_font_hearts' then
    update public.community_fonts set hearts_count =
      (select count(*) from public.community_font_hearts h where h.font_id = item) where id = item;
  else
    update public.community_fonts set downloads_count =
      (select count(*) from public.community_font_downloads d where d.font_id = item) where id = item;
  end if;
  return null;
end
$$;

-- Artists ranked by the likes and downloads of their shared brushes, counted
-- from the rows and read with the caller's own rights.
create or replace view public.community_brush_artists with (security_invoker = true) as
select b.user_id,
       coalesce(nullif(btrim(u.display_name), ''), 'Artist') as display_name,
       u.avatar_url,
       coalesce(sum(h.n), 0)::bigint as total_hearts,
       coalesce(sum(d.n), 0)::bigint as total_downloads,
       count(*)::bigint as brush_count
from public.community_brushes b
left join public.users u on u.id = b.user_id
left join lateral (select count(*) as n from public.community_brush_hearts x where x.brush_id = b.id) h on true
left join lateral (select count(*) as n from public.community_brush_downloads x where x.brush_id = b.id) d on true
group by b.user_id, u.display_name, u.avatar_url;

create index if not exists community_brushes_newest on public.community_brushes (created_at desc);
create index if not exists community_brushes_author on public.community_brushes (user_id, local_brush_id);
create index if not exists user_brushes_source on public.user_brushes (user_id, source_community_brush_id);

grant select on public.community_brush_artists to authenticated;
