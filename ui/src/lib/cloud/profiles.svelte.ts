import { resolveAvatar } from './base';
import { colourOfIndex, memberHash } from './presence';

/*
 * The names and avatar pictures of the people the account meets (room members, team lists,
 * inviters, authors of mentions), by user id: kept from one room to the next, emptied on
 * sign-out. Every avatar of the collaboration views reads its picture here.
 */

export interface Person {
  userId: string;
  name: string;
  /** As the service gave it: an absolute address or a path on the service. */
  avatarUrl?: string;
}

export class ProfileCache {
  /** The service's origin, which a path-only avatar address is relative to. */
  base = $state('');
  #byId = $state.raw(new Map<string, { name: string; avatarUrl?: string }>());

  /** Takes each person's name (an empty one keeps the name known) and picture. */
  remember(people: readonly Person[]): void {
    let next: Map<string, { name: string; avatarUrl?: string }> | null = null;
    for (const { userId, name, avatarUrl } of people) {
      if (!userId) continue;
      const known = (next ?? this.#byId).get(userId);
      const entry = { name: name || known?.name || '', avatarUrl: avatarUrl || known?.avatarUrl };
      if (known && known.name === entry.name && known.avatarUrl === entry.avatarUrl) continue;
      next ??= new Map(this.#byId);
      next.set(userId, entry);
    }
    if (next) this.#byId = next;
  }

  name(userId: string): string | undefined {
    return this.#byId.get(userId)?.name || undefined;
  }

  /** The picture's address as the page may load it; undefined when none is known. */
  image(userId: string): string | undefined {
    const avatarUrl = this.#byId.get(userId)?.avatarUrl;
    if (avatarUrl?.startsWith('/') && !this.base) return undefined;
    return resolveAvatar(avatarUrl, this.base);
  }

  clear(): void {
    this.#byId = new Map();
  }
}

/** The page's one cache. */
export const profiles = new ProfileCache();

/** A person's colour outside a room: the palette entry of the id's hash. */
export function colourOfUser(userId: string): string {
  return colourOfIndex(memberHash(userId));
}
