import { webApi } from '../services/backend';
import { createLiveSessionApi } from '../services/liveSessions';

export const liveSessionApi = createLiveSessionApi(webApi);
