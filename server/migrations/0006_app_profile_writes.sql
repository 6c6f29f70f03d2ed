-- Profile changes go through the web service (which checks names and
-- pictures), not straight through the REST tables.
drop policy if exists users_update_own on public.users;
revoke update on public.users from authenticated;
