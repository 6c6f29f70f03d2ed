-- Local only: what the stand-in web service keeps for itself.

create table public.support_messages (
  id uuid primary key default gen_random_uuid(),
  user_id uuid references auth.users (id) on delete set null,
  kind text not null check (kind in ('bug', 'feedback')),
  fields jsonb not null default '{}'::jsonb,
  image jsonb,
  created_at timestamptz not null default now()
);
-- Not a client table: no grants, and row security on with no policies.
alter table public.support_messages enable row level security;
revoke all on public.support_messages from anon, authenticated;
