-- A removed participant stays removed for the rest of the session, and an
-- ended session takes no new participants: the join link is not a way back.

create table pm_private.live_session_kicks (
  session_id uuid not null references public.sketch_live_sessions (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  kicked_at timestamptz not null default now(),
  primary key (session_id, user_id)
);
-- Kept out of the public schema: only the web service and the channel rules read it.

-- The host removes `who`: recorded first, so a join racing the removal is refused.
create or replace function pm_private.kick_live_participant(session uuid, who uuid) returns void
language sql security definer set search_path = '' as $$
  insert into pm_private.live_session_kicks (session_id, user_id) values (session, who) on conflict do nothing;
  delete from public.sketch_live_participants where session_id = session and user_id = who;
$$;
revoke execute on function pm_private.kick_live_participant(uuid, uuid) from public, authenticated, anon;

create or replace function pm_private.refuse_barred_participant() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if exists (select 1 from public.sketch_live_sessions s where s.id = new.session_id and s.status <> 'active') then
    raise exception 'This live session has ended.' using errcode = 'P0410';
  end if;
  if exists (select 1 from pm_private.live_session_kicks k where k.session_id = new.session_id and k.user_id = new.user_id) then
    raise exception 'You were removed from this live session.' using errcode = 'P0403';
  end if;
  return new;
end
$$;

create trigger refuse_barred_participant before insert on public.sketch_live_participants
  for each row execute function pm_private.refuse_barred_participant();
