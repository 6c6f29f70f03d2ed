-- Local only: several server processes over one database pass broadcasts and
-- presence changes to each other as notifications on `pm_rt_bus`. A
-- notification carries at most 8000 bytes, so a larger message waits here and
-- the notification names its row; rows are dropped after a couple of minutes.

create table pm_realtime.bus (
  id bigserial primary key,
  body text not null,
  created_at timestamptz not null default now()
);
create index bus_created_at on pm_realtime.bus (created_at);

-- One round trip for a batch, sent in the batch's order.
create or replace function pm_realtime.bus_publish(notes jsonb) returns void
language plpgsql set search_path = '' as $$
declare
  note text;
begin
  for note in select value from jsonb_array_elements_text(notes) with ordinality as t(value, n) order by n
  loop
    perform pg_notify('pm_rt_bus', note);
  end loop;
end
$$;
revoke execute on function pm_realtime.bus_publish(jsonb) from public;
