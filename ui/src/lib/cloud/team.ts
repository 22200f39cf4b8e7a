import { foldedText } from './activity';
import { segment } from './base';
import { isRecord, type CloudClient, type CloudRequest } from './client';
import { membershipError } from './errors';

/*
 * A cloud project's team: its members, the invitations its owner sent by e-mail and its
 * invitation link, read and changed through the membership calls; and the invitations the
 * signed-in user received.
 */

export type TeamRole = 'owner' | 'editor' | 'viewer';

export interface TeamMember {
  userId: string;
  name: string;
  email?: string;
  role: TeamRole;
  joinedAt: string;
  avatarUrl?: string;
}

export interface SentInvitation {
  inviteId: string;
  email: string;
  role: TeamRole;
  status: string;
  createdAt: string;
}

export interface InvitationLink {
  token: string | null;
  url: string | null;
  enabled: boolean;
  role: TeamRole;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function teamRole(value: unknown): TeamRole {
  return value === 'owner' || value === 'viewer' ? value : 'editor';
}

export function parseMember(value: unknown): TeamMember | null {
  if (!isRecord(value) || typeof value.userId !== 'string') return null;
  const member: TeamMember = {
    userId: value.userId,
    name: text(value.name),
    role: teamRole(value.role),
    joinedAt: text(value.joinedAt),
  };
  if (typeof value.email === 'string') member.email = value.email;
  if (typeof value.avatarUrl === 'string' && value.avatarUrl) member.avatarUrl = value.avatarUrl;
  return member;
}

export function parseInvitation(value: unknown): SentInvitation | null {
  if (!isRecord(value) || typeof value.inviteId !== 'string') return null;
  return {
    inviteId: value.inviteId,
    email: text(value.email),
    role: teamRole(value.role),
    status: text(value.status) || 'pending',
    createdAt: text(value.createdAt),
  };
}

/** An invitation addressed to the signed-in user. */
export interface ReceivedInvitation {
  inviteId: string;
  projectId: string;
  projectName: string;
  role: TeamRole;
  invitedById: string;
  invitedByName: string;
  avatarUrl?: string;
  createdAt: string;
}

export function parseReceivedInvitation(value: unknown): ReceivedInvitation | null {
  if (!isRecord(value) || typeof value.inviteId !== 'string' || !value.inviteId) return null;
  const invite: ReceivedInvitation = {
    inviteId: value.inviteId,
    projectId: text(value.projectId),
    projectName: text(value.projectName),
    role: teamRole(value.role),
    invitedById: text(value.invitedById),
    invitedByName: text(value.invitedByName),
    createdAt: text(value.createdAt),
  };
  if (typeof value.avatarUrl === 'string' && value.avatarUrl) invite.avatarUrl = value.avatarUrl;
  return invite;
}

export function parseLink(value: unknown): InvitationLink {
  const link = isRecord(value) ? value : {};
  return {
    token: typeof link.token === 'string' ? link.token : null,
    url: typeof link.url === 'string' ? link.url : null,
    enabled: link.enabled === true,
    role: teamRole(link.role),
  };
}

/** An address worth sending an invitation to. */
export function validEmail(raw: string): boolean {
  const email = raw.trim();
  if (!email || email.length > 254 || /\s/.test(email)) return false;
  const parts = email.split('@');
  if (parts.length !== 2 || !parts[0]) return false;
  const domain = parts[1];
  return (
    domain.includes('.') &&
    !domain.startsWith('.') &&
    !domain.endsWith('.') &&
    !domain.includes('..')
  );
}

/** Someone the signed-in user recently worked with, for invitation suggestions. */
export interface RecentCollaborator {
  userId: string;
  name: string;
  email: string;
  lastCollaboratedAt: string;
  projectCount: number;
  avatarUrl?: string;
}

export function parseCollaborator(value: unknown): RecentCollaborator | null {
  if (!isRecord(value) || typeof value.userId !== 'string' || !value.userId) return null;
  const person: RecentCollaborator = {
    userId: value.userId,
    name: text(value.name),
    email: text(value.email),
    lastCollaboratedAt: text(value.lastCollaboratedAt),
    projectCount:
      typeof value.projectCount === 'number' && Number.isFinite(value.projectCount)
        ? value.projectCount
        : 0,
  };
  if (typeof value.avatarUrl === 'string' && value.avatarUrl) person.avatarUrl = value.avatarUrl;
  return person;
}

const SUGGESTIONS_MAX = 5;

/**
 * The recent collaborators worth proposing for an invitation: not a member, not already invited
 * (addresses compared without case or accents), matching the query by name or address.
 */
export function collaboratorSuggestions(
  all: readonly RecentCollaborator[],
  query: string,
  team: Pick<Team, 'members' | 'invites'>,
): RecentCollaborator[] {
  const memberIds = new Set(team.members.map((member) => member.userId));
  const taken = new Set(
    [...team.members.map((member) => member.email ?? ''), ...team.invites.map((i) => i.email)]
      .filter(Boolean)
      .map(foldedText),
  );
  const wanted = foldedText(query.trim());
  return all
    .filter((person) => !memberIds.has(person.userId) && !taken.has(foldedText(person.email)))
    .filter(
      (person) =>
        !wanted ||
        foldedText(person.name).includes(wanted) ||
        foldedText(person.email).includes(wanted),
    )
    .slice(0, SUGGESTIONS_MAX);
}

/** "1 projet", "3 projets". */
export function projectCountText(count: number): string {
  return `${count} ${count === 1 ? 'projet' : 'projets'}`;
}

export function listOf<T>(json: unknown, key: string, parse: (value: unknown) => T | null): T[] {
  const list = isRecord(json) ? json[key] : undefined;
  return Array.isArray(list) ? list.map(parse).filter((item): item is T => item !== null) : [];
}

export const ROLE_LABELS: Record<TeamRole, string> = {
  owner: 'Propriétaire',
  editor: 'Éditeur',
  viewer: 'Lecteur',
};

/**
 * The answer's JSON of a membership, invitation or notification call under /api/v1; a refusal
 * (other than `okStatuses`) as a membership error. The token is read leniently: a secret store
 * that fails counts as no token (`CloudOfflineError`).
 */
export async function membershipCall(
  client: CloudClient,
  path: string,
  request: CloudRequest = {},
  okStatuses: readonly number[] = [],
): Promise<unknown> {
  const answer = await client.answer(`/api/v1${path}`, { auth: 'lenient', ...request });
  if (!answer.ok && !okStatuses.includes(answer.status))
    throw membershipError(answer.status, answer.json);
  return answer.json;
}

export class TeamApi {
  constructor(
    private readonly client: CloudClient,
    /** Every list of people fetched: the names and pictures it gives. */
    private readonly seen: (
      people: readonly Pick<TeamMember, 'userId' | 'name' | 'avatarUrl'>[],
    ) => void = () => {},
  ) {}

  private call(path: string, request: CloudRequest = {}, okStatuses: number[] = []) {
    return membershipCall(this.client, path, request, okStatuses);
  }

  private project(id: string, rest = ''): string {
    return `/projects/${segment(id)}${rest}`;
  }

  async recentCollaborators(): Promise<RecentCollaborator[]> {
    const people = listOf(
      await this.call('/collaborators/recent'),
      'collaborators',
      parseCollaborator,
    );
    this.seen(people);
    return people;
  }

  async members(projectId: string): Promise<TeamMember[]> {
    const members = listOf(
      await this.call(this.project(projectId, '/members')),
      'members',
      parseMember,
    );
    this.seen(members);
    return members;
  }

  async invitations(projectId: string): Promise<SentInvitation[]> {
    const all = listOf(
      await this.call(this.project(projectId, '/invites')),
      'invites',
      parseInvitation,
    );
    return all.filter((invite) => invite.status === 'pending' || invite.status === 'declined');
  }

  async link(projectId: string): Promise<InvitationLink> {
    return parseLink(await this.call(this.project(projectId, '/invite-link')));
  }

  async makeLink(projectId: string, role: TeamRole): Promise<InvitationLink> {
    return parseLink(
      await this.call(this.project(projectId, '/invite-link'), { method: 'POST', body: { role } }),
    );
  }

  async disableLink(projectId: string): Promise<void> {
    await this.call(this.project(projectId, '/invite-link'), { method: 'DELETE' }, [404]);
  }

  async invite(projectId: string, email: string, role: TeamRole): Promise<void> {
    await this.call(this.project(projectId, '/invites'), {
      method: 'POST',
      body: { email: email.trim(), role },
    });
  }

  async revoke(projectId: string, inviteId: string): Promise<void> {
    await this.call(
      this.project(projectId, `/invites/${segment(inviteId)}`),
      { method: 'DELETE' },
      [404],
    );
  }

  async setRole(projectId: string, userId: string, role: TeamRole): Promise<void> {
    await this.call(
      this.project(projectId, `/members/${segment(userId)}`),
      { method: 'PATCH', body: { role } },
      [404],
    );
  }

  async remove(projectId: string, userId: string): Promise<void> {
    await this.call(
      this.project(projectId, `/members/${segment(userId)}`),
      { method: 'DELETE' },
      [404],
    );
  }
}

export interface Team {
  members: TeamMember[];
  invites: SentInvitation[];
  link: InvitationLink | null;
}

/** Members, invitations and link together; the last two read as none when they fail. */
export async function loadTeam(api: TeamApi, projectId: string): Promise<Team> {
  const [members, invites, link] = await Promise.all([
    api.members(projectId),
    api.invitations(projectId).catch(() => []),
    api.link(projectId).catch(() => null),
  ]);
  return { members: [...members].sort(ownerFirst), invites, link };
}

function ownerFirst(a: TeamMember, b: TeamMember): number {
  return Number(b.role === 'owner') - Number(a.role === 'owner');
}
