-- The font catalogue as other users see it: what a font row may hold. The
-- counters are already recounted under the font row's lock (0010).

-- A font row is shown to other people and its file is handed to their
-- browsers, so what goes in is bounded here rather than trusted to each
-- client. The browser parses the file before it is uploaded; the database
-- cannot parse a font, but it does insist on an inline file of a font type,
-- of at most 8 MB, that starts like one. Names are plain words: a name with
-- markup in it is refused rather than stored and escaped everywhere after.
create or replace function pm_private.font_row_guard() returns trigger
language plpgsql set search_path = '' as $$
declare
  header text;
  payload_start integer;
  magic bytea;
begin
  -- The counters' own updates change no text.
  if pg_trigger_depth() > 1 then
    return new;
  end if;
  new.name := left(btrim(regexp_replace(coalesce(new.name, ''), '\s+', ' ', 'g')), 80);
  if new.name = '' then
    raise check_violation using message = 'Font name is required.';
  end if;
  if new.name ~ '[<>]' then
    raise check_violation using message = 'Font names cannot contain < or >.';
  end if;
  new.description := left(btrim(coalesce(new.description, '')), 500);
  if new.font_style is null or new.font_style not in ('serif', 'sans', 'decorative') then
    raise check_violation using message = 'Choose whether this font is serif, sans serif, or decorative.';
  end if;
  new.file_key := btrim(coalesce(new.file_key, ''));
  if new.file_key = '' or length(new.file_key) > 200 then
    raise check_violation using message = 'Font file is required.';
  end if;
  if new.file_name is not null then
    new.file_name := left(btrim(regexp_replace(new.file_name, '[[:cntrl:]]', '', 'g')), 255);
  end if;

  -- Only re-check the file when it changes: 11 MB of base64 is worth a look once.
  if tg_op = 'INSERT' or new.file_url is distinct from old.file_url then
    -- 8 MB as base64 is 11184812 characters, plus the header.
    if new.file_url is null or octet_length(new.file_url) > 11184812 + 64 then
      raise check_violation using message = 'Font must be 8 MB or smaller.';
    end if;
    payload_start := strpos(new.file_url, ',');
    -- The file's own size: four characters of base64 carry three bytes, less the padding.
    if (octet_length(new.file_url) - payload_start) / 4 * 3
       - (octet_length(new.file_url) - octet_length(rtrim(new.file_url, '='))) > 8388608 then
      raise check_violation using message = 'Font must be 8 MB or smaller.';
    end if;
    header := lower(left(new.file_url, greatest(payload_start - 1, 0)));
    if payload_start = 0 or header !~ '^data:(font/(ttf|otf|woff|woff2|sfnt|collection)|application/(octet-stream|font-woff|font-woff2|x-font-ttf|x-font-otf|x-font-truetype|x-font-opentype|vnd\.ms-opentype|font-sfnt));base64$'
       or substr(new.file_url, payload_start + 1) !~ '^[A-Za-z0-9+/]*={0,2}$' then
      raise check_violation using message = 'Font file must be a .ttf, .otf, .woff, or .woff2 font.';
    end if;
    begin
      magic := substr(decode(substr(new.file_url, payload_start + 1, 8), 'base64'), 1, 4);
    exception when others then
      magic := null;
    end;
    -- TrueType, OpenType (CFF), Apple TrueType, collections, WOFF and WOFF2.
    if magic is null or magic not in ('\x00010000'::bytea, 'OTTO'::bytea, 'true'::bytea, 'ttcf'::bytea,
                                      'wOFF'::bytea, 'wOF2'::bytea) then
      raise check_violation using message = 'Font file must be a .ttf, .otf, .woff, or .woff2 font.';
    end if;
  end if;

  if tg_table_name = 'user_fonts' then
    new.author_display_name := left(btrim(new.author_display_name), 80);
  end if;
  return new;
end
$$;

drop trigger if exists font_row_guard on public.user_fonts;
create trigger font_row_guard before insert or update on public.user_fonts
  for each row execute function pm_private.font_row_guard();
drop trigger if exists font_row_guard on public.community_fonts;
create trigger font_row_guard before insert or update on public.community_fonts
  for each row execute function pm_private.font_row_guard();

create index if not exists community_fonts_newest on public.community_fonts (created_at desc);
create index if not exists community_fonts_author on public.community_fonts (user_id, local_font_id);
create index if not exists user_fonts_source on public.user_fonts (user_id, source_community_font_id);
create index if not exists user_fonts_community on public.user_fonts (community_font_id);
