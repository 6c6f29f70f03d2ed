// Build settings. Vite fills import.meta.env at build time; development and
// test builds take the local server's addresses (see vite.config.ts).

export interface AppConfig {
  /** The backend project's origin, without a trailing slash. */
  backendUrl: string;
  backendKey: string;
  /** The web service's origin as configured. */
  webUrl: string;
  webUrlAlternates: string[];
}

function setting(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export function readConfig(env: Record<string, unknown>): AppConfig {
  const backendUrl = setting(env.VITE_BACKEND_URL).replace(/\/+$/, '') || 'http://127.0.0.1:54321';
  return {
    backendUrl,
    backendKey: setting(env.VITE_BACKEND_KEY),
    // Locally the one server plays both parts.
    webUrl: setting(env.VITE_WEB_URL) || backendUrl,
    webUrlAlternates: [env.VITE_WEB_URL_ALT1, env.VITE_WEB_URL_ALT2, env.VITE_WEB_URL_ALT3]
      .map(setting)
      .filter((address) => address !== ''),
  };
}

export const config: AppConfig = readConfig(import.meta.env as Record<string, unknown>);
