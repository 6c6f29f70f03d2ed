import { useEffect } from 'react';
import { isDesktopHost, listen } from '../../services/bridge';
import { answerCloseRequests } from './closeRequests';
import { ResizeZones } from './ResizeZones';
import { TitleBar } from './TitleBar';
import { useWindowFlags } from './useWindowFlags';
import { closeWindowAfterAsking, isMacUserAgent, isSquareWindow } from './windowActions';

/** The window's own frame; a plain browser has its own and shows none of this. */
export function WindowChrome() {
  if (!isDesktopHost()) return null;
  return <DesktopChrome />;
}

function DesktopChrome() {
  const flags = useWindowFlags();
  const mac = isMacUserAgent(navigator.userAgent);
  const square = isSquareWindow(flags, mac);

  useEffect(() => answerCloseRequests(listen, closeWindowAfterAsking), []);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.add('desktop-host');
    return () => root.classList.remove('desktop-host');
  }, []);

  useEffect(() => {
    document.documentElement.classList.toggle('desktop-window-square', square);
  }, [square]);

  return (
    <>
      <TitleBar flags={flags} mac={mac} />
      {!flags.maximized && !flags.fullscreen && <ResizeZones />}
    </>
  );
}
