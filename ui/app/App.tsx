import { LoadingScreen } from './LoadingScreen';
import { ThemeKeeper } from './ThemeKeeper';
import { WindowChrome } from './window/WindowChrome';

// The root: theme first, then the window's own chrome over whichever screen
// is showing. Until the session question is answered that is the loading page.
export function App() {
  return (
    <>
      <ThemeKeeper />
      <WindowChrome />
      <LoadingScreen />
    </>
  );
}
