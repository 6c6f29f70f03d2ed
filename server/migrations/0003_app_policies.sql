-- Row-level security: what each signed-in user may read and write through the
-- REST tables. The web service works with the owner's rights and checks its own rules.

create or replace function pm_private.is_live_member(session uuid, who uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.sketch_live_sessions s where s.id = session and s.host_user_id = who)
      or exists (select 1 from public.sketch_live_participants p where p.session_id = session and p.user_id = who)
$$;

create or replace function pm_private.owns_sketch(sketch uuid, who uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.sketches s where s.id = sketch and s.user_id = who)
$$;

grant usage on schema pm_private to authenticated;
grant execute on all functions in schema pm_private to authenticated;
grant usage on schema public to anon, authenticated;

do $$
declare t text;
begin
  foreach t in array array['users', 'sketches', 'sketch_public_links', 'sketch_live_sessions',
    'sketch_live_participants', 'sketch_live_invites', 'sketch_shares', 'user_brushes',
    'community_brushes', 'community_brush_hearts', 'community_brush_downloads', 'user_fonts',
    'community_fonts', 'community_font_hearts', 'community_font_downloads']
  loop
    execute format('alter table public.%I enable row level security', t);
    execute format('revoke all on public.%I from anon', t);
  end loop;
end
$$;

-- Profiles: names and avatars are shown next to community items and live participants.
grant select, update on public.users to authenticated;
create policy users_read on public.users for select to authenticated using (true);
create policy users_update_own on public.users for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

-- Private rows: only their owner.
grant select, insert, update, delete on public.sketches, public.user_brushes, public.user_fonts to authenticated;
create policy own_rows on public.sketches for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy own_rows on public.user_brushes for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy own_rows on public.user_fonts for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

grant select, insert, update, delete on public.sketch_public_links to authenticated;
create policy own_links on public.sketch_public_links for all to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid() and pm_private.owns_sketch(sketch_id, auth.uid()));

-- Community items: everyone signed in reads them, only the author changes them.
grant select, insert, update, delete on public.community_brushes, public.community_fonts to authenticated;
create policy community_read on public.community_brushes for select to authenticated using (true);
create policy community_insert on public.community_brushes for insert to authenticated
  with check (user_id = auth.uid());
create policy community_update on public.community_brushes for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy community_delete on public.community_brushes for delete to authenticated
  using (user_id = auth.uid());
create policy community_read on public.community_fonts for select to authenticated using (true);
create policy community_insert on public.community_fonts for insert to authenticated
  with check (user_id = auth.uid());
create policy community_update on public.community_fonts for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy community_delete on public.community_fonts for delete to authenticated
  using (user_id = auth.uid());

-- Likes and downloads: counted by everyone (the counts are read from these rows),
-- added and removed only by the user they belong to. Downloads are never removed.
grant select, insert, delete on public.community_brush_hearts, public.community_font_hearts to authenticated;
grant select, insert on public.community_brush_downloads, public.community_font_downloads to authenticated;
create policy likes_read on public.community_brush_hearts for select to authenticated using (true);
create policy likes_insert on public.community_brush_hearts for insert to authenticated
  with check (user_id = auth.uid());
create policy likes_delete on public.community_brush_hearts for delete to authenticated
  using (user_id = auth.uid());
create policy likes_read on public.community_font_hearts for select to authenticated using (true);
create policy likes_insert on public.community_font_hearts for insert to authenticated
  with check (user_id = auth.uid());
create policy likes_delete on public.community_font_hearts for delete to authenticated
  using (user_id = auth.uid());
create policy downloads_read on public.community_brush_downloads for select to authenticated using (true);
create policy downloads_insert on public.community_brush_downloads for insert to authenticated
  with check (user_id = auth.uid());
create policy downloads_read on public.community_font_downloads for select to authenticated using (true);
create policy downloads_insert on public.community_font_downloads for insert to authenticated
  with check (user_id = auth.uid());

-- Live sessions, invitations and shares are written by the web service only.
grant select on public.sketch_live_sessions, public.sketch_live_participants,
  public.sketch_live_invites, public.sketch_shares to authenticated;
create policy members_read on public.sketch_live_sessions for select to authenticated
  using (pm_private.is_live_member(id, auth.uid()));
create policy members_read on public.sketch_live_participants for select to authenticated
  using (pm_private.is_live_member(session_id, auth.uid()));
create policy parties_read on public.sketch_live_invites for select to authenticated
  using (sender_id = auth.uid() or recipient_id = auth.uid());
create policy parties_read on public.sketch_shares for select to authenticated
  using (sender_id = auth.uid() or recipient_id = auth.uid());
