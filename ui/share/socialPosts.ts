// Ready-made posts: each service's own share address with the link and a
// line of text filled in.

export type SocialId = 'x' | 'facebook' | 'linkedin' | 'reddit' | 'whatsapp' | 'email';

export interface SocialService {
  id: SocialId;
  label: string;
}

export const SOCIAL_SERVICES: readonly SocialService[] = [
  { id: 'x', label: 'X' },
  { id: 'facebook', label: 'Facebook' },
  { id: 'linkedin', label: 'LinkedIn' },
  { id: 'reddit', label: 'Reddit' },
  { id: 'whatsapp', label: 'WhatsApp' },
  { id: 'email', label: 'Email' },
];

/** The hosts of the services' public share endpoints. */
export const SOCIAL_HOSTS: Record<Exclude<SocialId, 'email'>, string> = {
  x: 'https://twitter.com',
  facebook: 'https://www.facebook.com',
  linkedin: 'https://www.linkedin.com',
  reddit: 'https://www.reddit.com',
  whatsapp: 'https://wa.me',
};

function query(params: Record<string, string>): string {
  return Object.entries(params)
    .map(([key, value]) => `${key}=${encodeURIComponent(value)}`)
    .join('&');
}

export function socialShareUrl(id: SocialId, link: string, title: string): string {
  const quoted = `Check out my sketch "${title}" on Pennymoth`;
  switch (id) {
    case 'x':
      return `${SOCIAL_HOSTS.x}/intent/tweet?${query({ url: link, text: quoted })}`;
    case 'facebook':
      return `${SOCIAL_HOSTS.facebook}/sharer/sharer.php?${query({ u: link })}`;
    case 'linkedin':
      return `${SOCIAL_HOSTS.linkedin}/sharing/share-offsite/?${query({ url: link })}`;
    case 'reddit':
      return `${SOCIAL_HOSTS.reddit}/submit?${query({ url: link, title })}`;
    case 'whatsapp':
      return `${SOCIAL_HOSTS.whatsapp}/?${query({ text: `${quoted}: ${link}` })}`;
    case 'email':
      return `mailto:?${query({ subject: `Sketch: ${title}`, body: `View my sketch on Pennymoth:\n${link}` })}`;
  }
}

export function viewCountText(count: number): string | null {
  if (!(count > 0)) return null;
  return count === 1 ? 'Viewed 1 time' : `Viewed ${count} times`;
}
