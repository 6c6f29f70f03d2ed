-- Local only: the change outbox in commit order, the channel rules' lookups,
-- and a wake-up when a sign-in session ends.

-- Outbox ids come from a sequence taken when each row is inserted, so a slow
-- transaction can commit rows numbered below ones already delivered. `seq`
-- is taken instead at commit, under a lock held until the commit is visible:
-- every row with a lower `seq` is then already readable by the feed.
create sequence pm_realtime.change_seq;
alter table pm_realtime.changes add column seq bigint;
update pm_realtime.changes set seq = id;
do $$ begin
  perform setval('pm_realtime.change_seq', coalesce((select max(id) from pm_realtime.changes), 0) + 1, false);
end $$;
create unique index changes_seq on pm_realtime.changes (seq);

create or replace function pm_realtime.number_at_commit() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  -- Transaction-level: released only after the commit, never before.
  perform pg_advisory_xact_lock(7370001);
  update pm_realtime.changes set seq = nextval('pm_realtime.change_seq') where id = new.id;
  return null;
end
$$;

create constraint trigger number_at_commit after insert on pm_realtime.changes
  deferrable initially deferred for each row execute function pm_realtime.number_at_commit();

-- Who may use a live session's drawing channel: 'host', 'guest', or why not.
create or replace function pm_realtime.live_channel_role(session uuid, who uuid) returns text
language sql stable security definer set search_path = '' as $$
  select coalesce((
    select case
      when s.status <> 'active' then 'ended'
      when s.host_user_id = who then 'host'
      when exists (select 1 from pm_private.live_session_kicks k where k.session_id = s.id and k.user_id = who)
        then 'kicked'
      when exists (select 1 from public.sketch_live_participants p where p.session_id = s.id and p.user_id = who)
        then 'guest'
      else 'none'
    end
    from public.sketch_live_sessions s where s.id = session), 'none')
$$;

-- Whether `sender` may ring `owner`'s inbox: they meet in an active session
-- (as host or participant), or `sender` has a pending invitation for `owner`.
create or replace function pm_realtime.may_notify_inbox(sender uuid, owner uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.sketch_live_invites i
    join public.sketch_live_sessions s on s.id = i.session_id and s.status = 'active'
    where i.sender_id = sender and i.recipient_id = owner and i.status = 'pending')
  or exists (
    select 1 from public.sketch_live_sessions s
    where s.status = 'active'
      and (s.host_user_id = sender
           or exists (select 1 from public.sketch_live_participants p where p.session_id = s.id and p.user_id = sender))
      and (s.host_user_id = owner
           or exists (select 1 from public.sketch_live_participants p where p.session_id = s.id and p.user_id = owner)))
$$;

-- Sign-outs delete sessions: sockets that hold one of their tokens close.
create or replace function pm_realtime.session_ended() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  perform pg_notify('pm_realtime_session_end', old.id::text);
  return null;
end
$$;
create trigger realtime_session_end after delete on auth.sessions
  for each row execute function pm_realtime.session_ended();
