// Account and support requests to the web service. None of these throw: the
// settings screens show whatever error text comes back.
import { CONNECTION_ERROR, REQUEST_FAILED, type ErrorRecord, type JsonObject, type WebApi } from './webApi';

export type SupportResult = { error?: undefined } | ErrorRecord;

export type SupportForm = Record<string, unknown> & { image?: Blob | null };

export interface AccountApi {
  updateDisplayName(displayName: string): Promise<JsonObject | ErrorRecord>;
  updateAvatar(avatarUrl: string, avatarKey: string): Promise<JsonObject | ErrorRecord>;
  removeAvatar(): Promise<JsonObject | ErrorRecord>;
  deleteAccount(): Promise<JsonObject | ErrorRecord>;
  submitBugReport(form: SupportForm): Promise<SupportResult>;
  submitFeedback(form: SupportForm): Promise<SupportResult>;
}

const ACCOUNT_PATH = '/api/desktop/account';
const SUPPORT_PATH = '/api/desktop/support';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

function errorField(body: unknown): string | null {
  if (body === null || typeof body !== 'object') return null;
  const error = (body as { error?: unknown }).error;
  return typeof error === 'string' && error !== '' ? error : null;
}

export function readBlobAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error()));
    reader.onerror = () => reject(reader.error ?? new Error());
    reader.readAsDataURL(blob);
  });
}

export function createAccountApi(api: WebApi, readDataUrl: (blob: Blob) => Promise<string> = readBlobAsDataUrl): AccountApi {
  const account = async (body: JsonObject, fallback: string) => {
    try {
      return await api.postJson<JsonObject>(ACCOUNT_PATH, body);
    } catch (error) {
      return { error: messageOf(error) || fallback };
    }
  };

  const support = async (kind: 'bug' | 'feedback', form: SupportForm): Promise<SupportResult> => {
    try {
      const request: JsonObject = { kind };
      for (const [key, value] of Object.entries(form)) {
        if (key === 'kind' || key === 'image') continue;
        if (typeof value === 'string') request[key] = value;
      }
      const image = form.image;
      if (image && image.size > 0) {
        let dataUrl: string;
        try {
          dataUrl = await readDataUrl(image);
        } catch {
          throw new Error('Could not read image.');
        }
        request.image = { name: (image as File).name ?? '', type: image.type, dataUrl };
      }
      const answer = await api.postToWebService(SUPPORT_PATH, JSON.stringify(request));
      const error = errorField(answer.body);
      if (error !== null) return { error };
      return answer.ok ? {} : { error: REQUEST_FAILED };
    } catch (error) {
      return { error: messageOf(error) || CONNECTION_ERROR };
    }
  };

  return {
    updateDisplayName: (displayName) =>
      account({ action: 'updateDisplayName', displayName }, 'Failed to update display name.'),
    updateAvatar: (avatarUrl, avatarKey) =>
      account({ action: 'updateAvatar', avatarUrl, avatarKey }, 'Failed to update photo.'),
    removeAvatar: () => account({ action: 'removeAvatar' }, 'Failed to remove photo.'),
    deleteAccount: () => account({ action: 'deleteAccount' }, 'Failed to delete account.'),
    submitBugReport: (form) => support('bug', form),
    submitFeedback: (form) => support('feedback', form),
  };
}
