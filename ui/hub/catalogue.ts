// What the brush and font catalogues do alike over the backend client: who is signed in,
// the community list with the user's likes and the authors' current names, heavy columns
// fetched by id, likes, downloads, take-downs, and the lookups behind publishing and adding.
// The catalogues differ only in their tables and columns, named once in `CatalogueTables`.
import type { SupabaseClient, User } from '@supabase/supabase-js';

export const NOT_AUTHENTICATED = 'Not authenticated';

export type Row = Record<string, unknown>;
export type Failure = { error: string };

// Ids travel in the address of a request; the server reads at most 64 KiB of header.
const IDS_PER_REQUEST = 200;

export interface CatalogueTables {
  /** The users' own items, e.g. `user_brushes`. */
  user: string;
  /** The shared copies, e.g. `community_brushes`. */
  community: string;
  hearts: string;
  downloads: string;
  /** The column of a like or download row naming the shared item, e.g. `brush_id`. */
  item: string;
  /** The column of a user's item naming its shared copy, e.g. `community_brush_id`. */
  link: string;
  /** The column of a saved item naming the shared item it came from. */
  source: string;
  /** The column of a shared item naming the author's own item it was shared from. */
  local: string;
}

/** The fields of a community item the catalogue itself reads and fills. */
export interface CommunityRecord {
  id: string;
  userId: string;
  authorDisplayName: string;
  authorAvatarUrl: string | null;
  hearted: boolean;
}

export async function signedInUser(client: SupabaseClient): Promise<User | null> {
  try {
    const { data } = await client.auth.getUser();
    return data.user ?? null;
  } catch {
    return null;
  }
}

/**
 * The signed-in user as the client's stored session knows them, without asking the server.
 * Only for reads: the server's rules decide what a read returns, and the hub's first page
 * should not wait for a round trip whose answer it already holds.
 */
export async function sessionUser(client: SupabaseClient): Promise<User | null> {
  try {
    const { data } = await client.auth.getSession();
    return data.session?.user ?? null;
  } catch {
    return null;
  }
}

export const now = () => new Date().toISOString();

export function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

export class Catalogue<C extends CommunityRecord> {
  constructor(
    readonly tables: CatalogueTables,
    /** Reads a community row defensively: it was written by someone else's client. */
    private readonly fromRow: (row: Row) => C,
  ) {}

  /** Likes (or downloads) per shared item, counted from their rows; failures count nothing. */
  async countRows(client: SupabaseClient, table: string, ids: readonly string[]): Promise<Map<string, number>> {
    const column = this.tables.item;
    const counts = new Map<string, number>();
    const answers = await Promise.all(
      chunks([...new Set(ids)], IDS_PER_REQUEST).map((part) => client.from(table).select(column).in(column, part)),
    );
    for (const { data, error } of answers) {
      if (error || !data) continue;
      for (const row of data as unknown as Row[]) {
        const id = String(row[column]);
        counts.set(id, (counts.get(id) ?? 0) + 1);
      }
    }
    return counts;
  }

  async countOne(client: SupabaseClient, table: string, id: string): Promise<number> {
    const column = this.tables.item;
    const { count } = await client.from(table).select(column, { count: 'exact', head: true }).eq(column, id);
    return count ?? 0;
  }

  /** Fills in the likes and downloads of the shared copies of the user's own items. */
  async withCommunityCounts<T extends { communityHeartsCount?: number; communityDownloadsCount?: number }>(
    client: SupabaseClient,
    items: T[],
    linkOf: (item: T) => string | null,
  ): Promise<T[]> {
    const published = items.flatMap((item) => linkOf(item) ?? []);
    if (published.length === 0) return items;
    const [hearts, downloads] = await Promise.all([
      this.countRows(client, this.tables.hearts, published),
      this.countRows(client, this.tables.downloads, published),
    ]);
    for (const item of items) {
      const link = linkOf(item);
      if (!link) continue;
      item.communityHeartsCount = hearts.get(link) ?? 0;
      item.communityDownloadsCount = downloads.get(link) ?? 0;
    }
    return items;
  }

  /**
   * The community catalogue, newest first, with the user's likes and the authors' current
   * names; only the newest `limit` items when given (the first page, shown while the rest
   * loads). The stored counters are the server's own, recounted from the like and download
   * rows on every change under the item row's lock; counting the rows again here would cost
   * two requests per 200 items and find the same numbers.
   */
  async listCommunity(client: SupabaseClient, columns: string, limit?: number): Promise<C[]> {
    const user = await sessionUser(client);
    if (!user) return [];
    try {
      const query = client.from(this.tables.community).select(columns).order('created_at', { ascending: false });
      // The user's likes do not depend on the rows: both requests go at once.
      const [{ data, error }, liked] = await Promise.all([
        limit === undefined ? query : query.limit(limit),
        client.from(this.tables.hearts).select(this.tables.item).eq('user_id', user.id),
      ]);
      if (error || !data) return [];
      const items = (data as unknown as Row[]).map(this.fromRow);
      await this.refreshAuthors(client, items);
      const mine = new Set(((liked.data ?? []) as unknown as Row[]).map((r) => String(r[this.tables.item])));
      for (const item of items) item.hearted = mine.has(item.id);
      return items;
    } catch {
      return [];
    }
  }

  /** Authors may have renamed themselves or changed their picture since they shared. */
  private async refreshAuthors(client: SupabaseClient, items: C[]): Promise<void> {
    const authors = [...new Set(items.map((item) => item.userId))];
    const answers = await Promise.all(
      chunks(authors, IDS_PER_REQUEST).map((part) => client.from('users').select('id, display_name, avatar_url').in('id', part)),
    );
    const found = new Map<string, Row>();
    for (const { data } of answers) for (const row of (data ?? []) as Row[]) found.set(String(row.id), row);
    for (const item of items) {
      const author = found.get(item.userId);
      if (!author) continue;
      const shown = this.fromRow({ author_display_name: author.display_name, author_avatar_url: author.avatar_url });
      if (shown.authorDisplayName) item.authorDisplayName = shown.authorDisplayName;
      if (author.avatar_url !== null && shown.authorAvatarUrl) item.authorAvatarUrl = shown.authorAvatarUrl;
    }
  }

  /**
   * One heavy column of the given shared items, by id, `perRequest` items to a request;
   * values `read` turns to null (unusable ones) are left out.
   */
  async loadColumn(
    client: SupabaseClient,
    column: string,
    ids: readonly string[],
    read: (value: unknown) => string | null,
    perRequest = IDS_PER_REQUEST,
  ): Promise<Map<string, string>> {
    const out = new Map<string, string>();
    if (ids.length === 0) return out;
    const answers = await Promise.all(
      chunks([...new Set(ids)], perRequest).map((part) => client.from(this.tables.community).select(`id, ${column}`).in('id', part)),
    );
    for (const { data } of answers) {
      for (const row of (data ?? []) as unknown as Row[]) {
        const value = read(row[column]);
        if (value) out.set(String(row.id), value);
      }
    }
    return out;
  }

  async deleteOwn(client: SupabaseClient, id: string): Promise<Partial<Failure>> {
    const user = await signedInUser(client);
    if (!user) return { error: NOT_AUTHENTICATED };
    const { error } = await client.from(this.tables.user).delete().eq('id', id).eq('user_id', user.id);
    return error ? { error: error.message } : {};
  }

  /** The user's shared copy of one of their own items, if they shared it before. */
  async findShared(client: SupabaseClient, user: User, localId: string, columns: string): Promise<Row | null> {
    const { data } = await client
      .from(this.tables.community)
      .select(columns)
      .eq('user_id', user.id)
      .eq(this.tables.local, localId)
      .limit(1)
      .maybeSingle();
    return (data as unknown as Row | null) ?? null;
  }

  /** The user's saved copy of a shared item, if they added it before. */
  async findSaved(client: SupabaseClient, user: User, communityId: string): Promise<Row | null> {
    const { data } = await client
      .from(this.tables.user)
      .select('*')
      .eq('user_id', user.id)
      .eq(this.tables.source, communityId)
      .limit(1)
      .maybeSingle();
    return (data as Row | null) ?? null;
  }

  /** Removes the user's shared item; their own item stays, no longer linked to it. */
  async unpublish(client: SupabaseClient, communityId: string): Promise<Partial<Failure>> {
    const user = await signedInUser(client);
    if (!user) return { error: NOT_AUTHENTICATED };
    // The server's rules let only the author delete the row.
    const { error } = await client.from(this.tables.community).delete().eq('id', communityId);
    if (error) return { error: error.message };
    await client
      .from(this.tables.user)
      .update({ [this.tables.link]: null, updated_at: now() })
      .eq(this.tables.link, communityId)
      .eq('user_id', user.id);
    return {};
  }

  /** Counts the user's download of a shared item, once however often they add it. */
  async recordDownload(
    client: SupabaseClient,
    communityId: string,
  ): Promise<{ downloadsCount: number; alreadyRecorded?: boolean } | Failure> {
    const user = await signedInUser(client);
    if (!user) return { error: NOT_AUTHENTICATED };
    const { downloads, item } = this.tables;
    const { error } = await client.from(downloads).insert({ [item]: communityId, user_id: user.id });
    const downloadsCount = await this.countOne(client, downloads, communityId);
    // Only the author may write the row; the server keeps the column itself either way.
    await client.from(this.tables.community).update({ downloads_count: downloadsCount }).eq('id', communityId);
    if (error?.code === '23505') return { downloadsCount, alreadyRecorded: true };
    if (error) return { error: error.message };
    return { downloadsCount };
  }

  async toggleHeart(client: SupabaseClient, communityId: string): Promise<{ hearted: boolean; heartsCount: number; error?: string }> {
    const user = await signedInUser(client);
    if (!user) return { hearted: false, heartsCount: 0, error: NOT_AUTHENTICATED };
    const { hearts, item } = this.tables;
    const { data: like } = await client.from(hearts).select(item).eq(item, communityId).eq('user_id', user.id).maybeSingle();
    const settle = async (hearted: boolean, error?: string) => {
      const heartsCount = await this.countOne(client, hearts, communityId);
      if (!error) await client.from(this.tables.community).update({ hearts_count: heartsCount }).eq('id', communityId);
      return error ? { hearted, heartsCount, error } : { hearted, heartsCount };
    };
    if (like) {
      const { error } = await client.from(hearts).delete().eq(item, communityId).eq('user_id', user.id);
      return error ? settle(true, error.message) : settle(false);
    }
    const { error } = await client.from(hearts).insert({ [item]: communityId, user_id: user.id });
    // A like that already exists (another window was quicker) is the state the user asked for.
    if (error?.code === '23505') return settle(true);
    return error ? settle(false, error.message) : settle(true);
  }
}
