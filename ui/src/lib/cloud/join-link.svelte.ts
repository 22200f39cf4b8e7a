import type { NoticeKind } from '$lib/bridge/notices.svelte';
import type { CloudProjectSummary } from './projects-api';
import { INVITATION_TEXTS, messageOf } from './received-invitations.svelte';

/*
 * Joining a project through its invitation link (velmiran://join/<code>): the signed-in user
 * confirms, then the code makes them a member and the project enters the library.
 */

export const JOIN_TEXTS = {
  signIn: 'Connectez-vous pour rejoindre ce projet.',
  title: 'Rejoindre un projet partagé ?',
  text: "Ce lien vous ajoute comme membre d'un projet collaboratif. Son propriétaire verra votre compte parmi les membres.",
  caution: 'Ne rejoignez que si vous attendiez cette invitation.',
} as const;

/** The code of a join link (up to the first "/", "?" or "#"); null for any other link. */
export function joinCode(link: string): string | null {
  const match = /^velmiran:\/\/join\/([^/?#]+)/i.exec(link.trim());
  return match ? match[1] : null;
}

/** The code of the first join link among those the program started with; null when none. */
export function startJoinCode(links: readonly string[] | null): string | null {
  for (const link of links ?? []) {
    const code = joinCode(link);
    if (code !== null) return code;
  }
  return null;
}

export interface JoinLinkPorts {
  signedIn(): boolean;
  /** Makes the user a member through the link's code. */
  accept(code: string): Promise<CloudProjectSummary>;
  /** Puts the joined project in the library; never throws (the user is a member anyway). */
  joined(summary: CloudProjectSummary): Promise<void>;
  notify(message: string, kind: NoticeKind, ms?: number): void;
}

export class JoinLinks {
  /** Answers the confirmation on screen; null when none is asked. */
  asking = $state.raw<((yes: boolean) => void) | null>(null);

  constructor(private readonly ports: JoinLinkPorts) {}

  /** The user's answer to the confirmation; a newer link turns down the one still asked. */
  private confirm(): Promise<boolean> {
    this.asking?.(false);
    return new Promise((resolve) => {
      const answer = (yes: boolean) => {
        if (this.asking === answer) this.asking = null;
        resolve(yes);
      };
      this.asking = answer;
    });
  }

  answer(yes: boolean): void {
    this.asking?.(yes);
  }

  async join(code: string): Promise<void> {
    if (!this.ports.signedIn()) return this.ports.notify(JOIN_TEXTS.signIn, 'warn', 5_000);
    if (!(await this.confirm())) return;
    let summary: CloudProjectSummary;
    try {
      summary = await this.ports.accept(code);
    } catch (error) {
      return this.ports.notify(messageOf(error) || INVITATION_TEXTS.joinFailed, 'error', 5_000);
    }
    await this.ports.joined(summary);
    this.ports.notify(INVITATION_TEXTS.joined(summary.name), 'info');
  }
}
