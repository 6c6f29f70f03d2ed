import type { Session } from '@supabase/supabase-js';
import { useEffect, useState } from 'react';
import { currentSession, onSessionChange } from '../services/auth';

/** The backend session: undefined until the stored one has been read. */
export function useSession(): Session | null | undefined {
  const [session, setSession] = useState<Session | null | undefined>(undefined);
  useEffect(() => {
    let active = true;
    currentSession().then(
      (stored) => active && setSession((seen) => (seen === undefined ? stored : seen)),
      () => active && setSession((seen) => (seen === undefined ? null : seen)),
    );
    const unsubscribe = onSessionChange((next) => {
      if (active) setSession(next);
    });
    return () => {
      active = false;
      unsubscribe();
    };
  }, []);
  return session;
}
