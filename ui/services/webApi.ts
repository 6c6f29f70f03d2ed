// Requests to Pennymoth's web service (/api/desktop/*). The service may be
// reachable under more than one address; each call walks them in order and
// takes the first one that gives a usable JSON answer.

export const CONNECTION_ERROR = 'Could not reach Pennymoth. Check your connection and try again.';
export const NOT_SIGNED_IN = 'Not signed in';
export const REQUEST_FAILED = 'Request failed';

export type JsonObject = Record<string, unknown>;
export type ErrorRecord = { error: string };

export interface WebServiceAnswer {
  ok: boolean;
  body: unknown;
}

export interface WebApiOptions {
  /** Candidate origins, already built by `webServiceCandidates`. */
  candidates: readonly string[];
  /** The signed-in user's access token, or null when signed out. */
  getAccessToken: () => Promise<string | null>;
  fetch?: typeof fetch;
}

export interface WebApi {
  postToWebService(path: string, bodyText: string, extraHeaders?: Record<string, string>): Promise<WebServiceAnswer>;
  postJson<T = JsonObject>(path: string, body: unknown): Promise<T | ErrorRecord>;
  postJsonKeepalive(path: string, body: unknown): Promise<void>;
}

/**
 * The configured address without its trailing slash first, then the
 * alternates, then the address exactly as configured; blanks and repeats go.
 */
export function webServiceCandidates(primary: string, alternates: ReadonlyArray<string | undefined> = []): string[] {
  const ordered = [primary.replace(/\/$/, ''), ...alternates.slice(0, 3), primary];
  const seen = new Set<string>();
  const candidates: string[] = [];
  for (const entry of ordered) {
    const address = entry?.trim() ?? '';
    if (address === '' || seen.has(address)) continue;
    seen.add(address);
    candidates.push(address);
  }
  return candidates;
}

/**
 * JSON or nothing: an empty body or an HTML page (a proxy's error page) is
 * not an answer from the service.
 */
export function parseJsonLenient(text: string): { json: true; value: unknown } | { json: false } {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed.startsWith('<')) return { json: false };
  try {
    return { json: true, value: JSON.parse(trimmed) as unknown };
  } catch {
    return { json: false };
  }
}

function errorText(body: unknown): string | null {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return null;
  const error = (body as { error?: unknown }).error;
  return typeof error === 'string' && error !== '' ? error : null;
}

export function createWebApi(options: WebApiOptions): WebApi {
  const send = options.fetch ?? ((input, init) => globalThis.fetch(input, init));

  const accessToken = async () => {
    const token = await options.getAccessToken();
    if (!token) throw new Error(NOT_SIGNED_IN);
    return token;
  };

  const headersFor = (token: string, extra: Record<string, string> = {}) => ({
    Authorization: `Bearer ${token}`,
    'Content-Type': 'application/json',
    ...extra,
  });

  const postToWebService: WebApi['postToWebService'] = async (path, bodyText, extraHeaders) => {
    const headers = headersFor(await accessToken(), extraHeaders);
    for (const origin of options.candidates) {
      let response: Response;
      let text: string;
      try {
        response = await send(`${origin}${path}`, { method: 'POST', headers, body: bodyText });
        text = await response.text();
      } catch {
        continue;
      }
      const parsed = parseJsonLenient(text);
      if (!parsed.json) continue;
      return { ok: response.ok, body: parsed.value };
    }
    throw new Error(CONNECTION_ERROR);
  };

  return {
    postToWebService,

    async postJson<T>(path: string, body: unknown): Promise<T | ErrorRecord> {
      const answer = await postToWebService(path, JSON.stringify(body));
      if (answer.ok) return answer.body as T;
      const error = errorText(answer.body);
      // An empty error text would reach the user as a blank message.
      if (error !== null) return answer.body as ErrorRecord;
      throw new Error(REQUEST_FAILED);
    },

    async postJsonKeepalive(path: string, body: unknown): Promise<void> {
      const headers = headersFor(await accessToken());
      const bodyText = JSON.stringify(body);
      for (const origin of options.candidates) {
        try {
          await send(`${origin}${path}`, { method: 'POST', headers, body: bodyText, keepalive: true });
          return;
        } catch {
          // next address
        }
      }
    },
  };
}

const LIVE_LINK_TOKEN = /\/sketch\/live\/([0-9a-f]+)/i;
const BARE_LIVE_CODE = /^[0-9a-f]{32}$/i;

/** The session token in a pasted join link or bare 32-digit code, else null. */
export function liveTokenFromInput(input: string): string | null {
  const text = input.trim();
  const fromLink = LIVE_LINK_TOKEN.exec(text);
  if (fromLink) return fromLink[1]!;
  return BARE_LIVE_CODE.test(text) ? text : null;
}
