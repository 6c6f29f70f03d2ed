// The share dialog's operations bound to the page's backend, web service and host.
import { backend, currentSession, postJson } from '../services/backend';
import { invoke, isDesktopHost } from '../services/bridge';
import { config } from '../services/config';
import { openExternalUrl } from '../services/externalUrl';
import type { ShareOperations } from './ShareDialog';
import { createAccountLinks, isShareFailure, publishLocalStill } from './shareLinks';

/** How the web service is named in the dialog's explanations. */
export const WEB_SERVICE_NAME = 'Pennymoth';

const userId = async () => (await currentSession())?.user.id ?? null;

const accountLinks = createAccountLinks({ client: backend, userId, webUrl: config.webUrl });

export const shareServices: ShareOperations = {
  async openAccountLink(sketchId) {
    const current = await accountLinks.getShareLink(sketchId);
    // Opening the dialog always leaves the link working.
    if (isShareFailure(current) || current.enabled) return current;
    return accountLinks.enableShareLink(sketchId);
  },
  resetAccountLink: (sketchId) => accountLinks.resetShareLink(sketchId),
  publishStill: (still, rotateToken) =>
    publishLocalStill(
      { userId, postJson: (path, body) => postJson(path, body), insideHost: isDesktopHost, invokeHost: (command, args) => invoke(command, args) },
      still,
      rotateToken,
    ),
  copyText: (text) => navigator.clipboard.writeText(text),
  openExternal: openExternalUrl,
  serviceName: WEB_SERVICE_NAME,
};
