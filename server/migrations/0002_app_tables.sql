-- The app's tables. Applies to the local cluster and to a hosted project alike.

create schema if not exists pm_private;

-- An explicit updated_at from the client wins; otherwise any change stamps now().
create or replace function pm_private.touch_updated_at() returns trigger
language plpgsql as $$
begin
  if new.updated_at is not distinct from old.updated_at then
    new.updated_at := now();
  end if;
  return new;
end
$$;

-- Display names compare equal ignoring case, surrounding spaces and repeated inner spaces.
create or replace function pm_private.display_name_key(name text) returns text
language sql immutable as $$
  select lower(regexp_replace(btrim(name), '\s+', ' ', 'g'))
$$;

create table public.users (
  id uuid primary key references auth.users (id) on delete cascade,
  display_name text,
  avatar_url text,
  avatar_key text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create unique index users_display_name_key on public.users (pm_private.display_name_key(display_name))
  where display_name is not null and btrim(display_name) <> '';

create table public.sketches (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  title text not null default 'Untitled sketch',
  width integer not null default 1280 check (width between 1 and 10000),
  height integer not null default 720 check (height between 1 and 10000),
  canvas_data text,
  canvas_url text,
  canvas_ut_key text,
  thumbnail text,
  size_bytes bigint,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index sketches_user_updated on public.sketches (user_id, updated_at desc);

create table public.sketch_public_links (
  id uuid primary key default gen_random_uuid(),
  sketch_id uuid not null unique references public.sketches (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  token text not null unique check (token ~ '^[0-9a-f]{32}$'),
  enabled boolean not null default true,
  view_count integer not null default 0,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table public.sketch_live_sessions (
  id uuid primary key default gen_random_uuid(),
  sketch_id uuid not null references public.sketches (id) on delete cascade,
  host_user_id uuid not null references auth.users (id) on delete cascade,
  token text not null unique check (token ~ '^[0-9a-f]{32}$'),
  status text not null default 'active' check (status in ('active', 'ended')),
  last_seen_at timestamptz not null default now(),
  ended_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create unique index live_sessions_one_active on public.sketch_live_sessions (sketch_id) where status = 'active';

create table public.sketch_live_participants (
  session_id uuid not null references public.sketch_live_sessions (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  joined_at timestamptz not null default now(),
  last_seen_at timestamptz not null default now(),
  primary key (session_id, user_id)
);

create table public.sketch_live_invites (
  id uuid primary key default gen_random_uuid(),
  session_id uuid not null references public.sketch_live_sessions (id) on delete cascade,
  sender_id uuid not null references auth.users (id) on delete cascade,
  recipient_id uuid not null references auth.users (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'accepted', 'declined')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index live_invites_recipient on public.sketch_live_invites (recipient_id, status);

create table public.sketch_shares (
  id uuid primary key default gen_random_uuid(),
  sketch_id uuid not null references public.sketches (id) on delete cascade,
  sender_id uuid not null references auth.users (id) on delete cascade,
  recipient_id uuid not null references auth.users (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'accepted', 'declined')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index sketch_shares_recipient on public.sketch_shares (recipient_id, status);

create table public.user_brushes (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name text not null,
  description text not null default '',
  settings jsonb not null default '{}'::jsonb,
  preview_data_url text,
  image_texture_data_url text,
  community_brush_id uuid,
  source_community_brush_id uuid,
  author_display_name text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index user_brushes_user on public.user_brushes (user_id, updated_at desc);

create table public.community_brushes (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  local_brush_id uuid references public.user_brushes (id) on delete set null,
  name text not null,
  description text not null default '',
  settings jsonb not null default '{}'::jsonb,
  preview_data_url text,
  author_display_name text,
  author_avatar_url text,
  hearts_count integer not null default 0,
  downloads_count integer not null default 0,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
alter table public.user_brushes add constraint user_brushes_community_fk
  foreign key (community_brush_id) references public.community_brushes (id) on delete set null;

create table public.community_brush_hearts (
  brush_id uuid not null references public.community_brushes (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (brush_id, user_id)
);

create table public.community_brush_downloads (
  brush_id uuid not null references public.community_brushes (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (brush_id, user_id)
);

create table public.user_fonts (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name text not null,
  description text not null default '',
  font_style text not null default 'sans',
  file_url text not null,
  file_key text not null,
  file_name text,
  community_font_id uuid,
  source_community_font_id uuid,
  author_display_name text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index user_fonts_user on public.user_fonts (user_id, updated_at desc);

create table public.community_fonts (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  local_font_id uuid references public.user_fonts (id) on delete set null,
  name text not null,
  description text not null default '',
  font_style text not null default 'sans',
  file_url text not null,
  file_key text not null,
  file_name text,
  author_display_name text,
  author_avatar_url text,
  hearts_count integer not null default 0,
  downloads_count integer not null default 0,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
alter table public.user_fonts add constraint user_fonts_community_fk
  foreign key (community_font_id) references public.community_fonts (id) on delete set null;

create table public.community_font_hearts (
  font_id uuid not null references public.community_fonts (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (font_id, user_id)
);

create table public.community_font_downloads (
  font_id uuid not null references public.community_fonts (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (font_id, user_id)
);

do $$
declare t text;
begin
  foreach t in array array['users', 'sketches', 'sketch_public_links', 'sketch_live_sessions',
    'sketch_live_invites', 'sketch_shares', 'user_brushes', 'community_brushes', 'user_fonts',
    'community_fonts']
  loop
    execute format('create trigger touch_updated_at before update on public.%I
      for each row execute function pm_private.touch_updated_at()', t);
  end loop;
end
$$;

-- Like and download counters follow their rows. Clients cannot update other
-- authors' community rows, so the counters are kept here rather than by them.
create or replace function pm_private.recount_brush() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  item uuid;
begin
  item := case when tg_op = 'DELETE' then old.brush_id else new.brush_id end;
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

create trigger recount after insert or delete on public.community_brush_hearts
  for each row execute function pm_private.recount_brush();
create trigger recount after insert or delete on public.community_brush_downloads
  for each row execute function pm_private.recount_brush();
create trigger recount after insert or delete on public.community_font_hearts
  for each row execute function pm_private.recount_font();
create trigger recount after insert or delete on public.community_font_downloads
  for each row execute function pm_private.recount_font();

-- Every new account gets a profile row with a display name nobody else holds.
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
  base := regexp_replace(base, '\s+', ' ', 'g');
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

create trigger create_profile after insert on auth.users
  for each row execute function pm_private.create_profile();
