-- Local only: bug reports and feedback carry the sender's address and words;
-- they go with the account instead of staying behind without an owner.

alter table public.support_messages drop constraint support_messages_user_id_fkey;
alter table public.support_messages
  add constraint support_messages_user_id_fkey foreign key (user_id) references auth.users (id) on delete cascade;
