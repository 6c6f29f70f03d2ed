-- Columns of community rows that only the server decides: the like and
-- download counters, and the author's name and picture (always the author's
-- current profile). A link to the author's own brush or font is checked here,
-- with one answer whether the row is missing or someone else's, so ids of
-- private rows cannot be probed. Applies to a hosted project as well.

create or replace function pm_private.community_guard() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  shown_name text;
  shown_avatar text;
  owned boolean := true;
begin
  -- The counter triggers write the counts from inside a trigger; what a
  -- client sends arrives at depth 1.
  if pg_trigger_depth() > 1 then
    return new;
  end if;
  if tg_op = 'INSERT' then
    new.hearts_count := 0;
    new.downloads_count := 0;
  else
    new.hearts_count := old.hearts_count;
    new.downloads_count := old.downloads_count;
  end if;
  select u.display_name, u.avatar_url into shown_name, shown_avatar from public.users u where u.id = new.user_id;
  new.author_display_name := coalesce(nullif(btrim(shown_name), ''), 'Artist');
  new.author_avatar_url := shown_avatar;

  if tg_table_name = 'community_brushes' then
    if new.local_brush_id is not null
       and (tg_op = 'INSERT' or new.local_brush_id is distinct from old.local_brush_id) then
      select exists (select 1 from public.user_brushes b
                     where b.id = new.local_brush_id and b.user_id = new.user_id) into owned;
      if not owned then
        raise foreign_key_violation using
          message = 'insert or update on table "community_brushes" violates foreign key constraint '
                    '"community_brushes_local_brush_id_fkey"',
          detail = format('Key (local_brush_id)=(%s) is not present in table "user_brushes".', new.local_brush_id);
      end if;
    end if;
  else
    if new.local_font_id is not null
       and (tg_op = 'INSERT' or new.local_font_id is distinct from old.local_font_id) then
      select exists (select 1 from public.user_fonts f
                     where f.id = new.local_font_id and f.user_id = new.user_id) into owned;
      if not owned then
        raise foreign_key_violation using
          message = 'insert or update on table "community_fonts" violates foreign key constraint '
                    '"community_fonts_local_font_id_fkey"',
          detail = format('Key (local_font_id)=(%s) is not present in table "user_fonts".', new.local_font_id);
      end if;
    end if;
  end if;
  return new;
end
$$;

drop trigger if exists community_guard on public.community_brushes;
create trigger community_guard before insert or update on public.community_brushes
  for each row execute function pm_private.community_guard();
drop trigger if exists community_guard on public.community_fonts;
create trigger community_guard before insert or update on public.community_fonts
  for each row execute function pm_private.community_guard();

-- A profile name made from the e-mail address or sign-up data stays within
-- the 40 characters a display name may have, with room for a number.
create or replace function pm_private.create_profile() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  base text;
  candidate text;
  n integer := 1;
begin
  base := btrim(coalesce(nullif(btrim(new.raw_user_meta_data ->> 'display_name'), ''),
                         nullif(btrim(new.raw_user_meta_data ->> 'full_name'), ''),
                         nullif(btrim(new.raw_user_meta_data ->> 'name'), ''),
                         nullif(btrim(split_part(new.email, '@', 1)), ''),
                         'Artist'));
  base := btrim(left(regexp_replace(base, '\s+', ' ', 'g'), 34));
  if base = '' then
    base := 'Artist';
  end if;
  candidate := base;
  while exists (select 1 from public.users u
                where pm_private.display_name_key(u.display_name) = pm_private.display_name_key(candidate)) loop
    n := n + 1;
    candidate := base || ' ' || n;
  end loop;
  insert into public.users (id, display_name) values (new.id, candidate);
  return new;
end
$$;
