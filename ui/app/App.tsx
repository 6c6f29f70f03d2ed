import { useEffect, useState } from 'react';
import { signOut } from '../services/auth';
import { mayLeave } from './window/leaveGuard';
import type { EditorLaunch } from '../library/editorLaunch';
import { launchIdentity } from '../library/editorLaunch';
import { LibraryCache } from '../library/libraryCache';
import { LibraryScreen } from '../library/LibraryScreen';
import { InboxPopup } from '../live/InboxPopup';
import { LiveExitNotice } from '../live/LiveExitNotice';
import { EditorScreen } from '../editor/EditorScreen';
import { SignInScreen } from '../signin/SignInScreen';
import { LoadingScreen } from './LoadingScreen';
import { ThemeKeeper } from './ThemeKeeper';
import { useSession } from './useSession';
import { WindowChrome } from './window/WindowChrome';
import { UpdateBanner } from './updates/UpdateBanner';

// The root: theme first, then the window's own chrome over whichever screen
// is showing. Until the stored session has been read that is the loading page.
export function App() {
  const session = useSession();
  const userId = session?.user.id ?? null;

  return (
    <>
      <ThemeKeeper />
      <WindowChrome />
      {session === undefined ? <LoadingScreen /> : userId === null ? <SignInScreen /> : <SignedIn userId={userId} />}
      <UpdateBanner />
    </>
  );
}

function SignedIn({ userId }: { userId: string }) {
  const [launch, setLaunch] = useState<EditorLaunch | null>(null);

  // Whoever signs in next must not see this user's grid, even for a moment.
  useEffect(() => () => LibraryCache.clear(), [userId]);

  const screen = launch ? (
    <EditorScreen key={launchIdentity(launch)} launch={launch} onBack={() => setLaunch(null)} />
  ) : (
    <LibraryScreen key={userId} userId={userId} onOpen={setLaunch} onSignOut={() => void signOutWhenFree()} />
  );
  return (
    <>
      {screen}
      <InboxPopup userId={userId} onOpen={setLaunch} />
      <LiveExitNotice />
    </>
  );
}

// Signing out leaves whatever screen holds unsaved work, so it asks that screen first.
async function signOutWhenFree(): Promise<void> {
  if (await mayLeave()) await signOut();
}
