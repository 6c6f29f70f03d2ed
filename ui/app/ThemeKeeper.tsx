import { useEffect } from 'react';
import { keepTheme } from '../services/theme';

/** Mounted once at the root, before any screen. Renders nothing. */
export function ThemeKeeper() {
  useEffect(() => keepTheme(), []);
  return null;
}
