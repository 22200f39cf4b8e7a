import { segment } from './base';
import { isRecord, type CloudAnswer, type CloudClient } from './client';
import { CloudHttpError, CloudVersionConflictError, projectErrorMessage } from './errors';

/* The REST calls on cloud projects, with the project mapping of failures. */

export type CloudRole = 'owner' | 'editor' | 'viewer';

export interface CloudProjectSummary {
  id: string;
  name: string;
  version: number;
  updatedAt: string;
  ownerId: string;
  role: CloudRole;
}

export interface CloudProject extends CloudProjectSummary {
  document: Record<string, unknown>;
}

export interface SaveResult {
  version: number;
  updatedAt: string;
}

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

export function normalizeSummary(raw: unknown): CloudProjectSummary {
  const record = isRecord(raw) ? raw : {};
  if (typeof record.id !== 'string' || !record.id) {
    throw new Error('Résumé projet cloud invalide (id manquant).');
  }
  return {
    id: record.id,
    name: text(record.name, 'Projet'),
    version:
      typeof record.version === 'number' && Number.isFinite(record.version) ? record.version : 0,
    updatedAt: text(record.updatedAt, ''),
    ownerId: text(record.ownerId, ''),
    role: record.role === 'editor' || record.role === 'viewer' ? record.role : 'owner',
  };
}

function failed(answer: CloudAnswer): CloudHttpError {
  return new CloudHttpError(answer.status, projectErrorMessage(answer.status));
}

const projectPath = (id: string) => `/api/v1/projects/${segment(id)}`;

export class CloudProjectsApi {
  constructor(readonly client: CloudClient) {}

  async list(): Promise<CloudProjectSummary[]> {
    const answer = await this.client.answer('/api/v1/projects');
    if (!answer.ok) throw failed(answer);
    const projects = isRecord(answer.json) ? answer.json.projects : undefined;
    if (!Array.isArray(projects)) throw new Error('Réponse serveur invalide (liste de projets).');
    return projects.map(normalizeSummary);
  }

  async create(id: string, name: string, document: unknown): Promise<CloudProjectSummary> {
    const answer = await this.client.answer('/api/v1/projects', {
      method: 'POST',
      body: { id, name, document },
    });
    if (!answer.ok) throw failed(answer);
    return normalizeSummary(answer.json);
  }

  async fetch(id: string): Promise<CloudProject> {
    const answer = await this.client.answer(projectPath(id));
    if (!answer.ok) throw failed(answer);
    const document = isRecord(answer.json) ? answer.json.document : undefined;
    return { ...normalizeSummary(answer.json), document: isRecord(document) ? document : {} };
  }

  /** A whole-document save guarded by the version this machine last synced. */
  async save(id: string, document: unknown, name: string, version: number): Promise<SaveResult> {
    const answer = await this.client.answer(projectPath(id), {
      method: 'PUT',
      headers: { 'If-Match': String(version) },
      body: { document, name },
    });
    if (answer.status === 409) {
      const detail = isRecord(answer.json) ? answer.json.detail : undefined;
      const server = isRecord(detail) ? detail.serverVersion : undefined;
      throw new CloudVersionConflictError(typeof server === 'number' ? server : version);
    }
    if (!answer.ok) throw failed(answer);
    const body = isRecord(answer.json) ? answer.json : {};
    return {
      version: typeof body.version === 'number' ? body.version : version + 1,
      updatedAt: typeof body.updatedAt === 'string' ? body.updatedAt : new Date().toISOString(),
    };
  }

  async pushPrivate(id: string, document: unknown): Promise<string> {
    const answer = await this.client.answer(`${projectPath(id)}/private`, {
      method: 'PUT',
      body: { document },
    });
    if (!answer.ok) throw failed(answer);
    const updatedAt = isRecord(answer.json) ? answer.json.updatedAt : undefined;
    return typeof updatedAt === 'string' ? updatedAt : new Date().toISOString();
  }

  /** A project already gone counts as deleted. */
  async delete(id: string): Promise<void> {
    const answer = await this.client.answer(projectPath(id), { method: 'DELETE' });
    if (!answer.ok && answer.status !== 404) throw failed(answer);
  }

  /** A member leaves a shared project; already gone counts as left. */
  async leave(id: string): Promise<void> {
    const answer = await this.client.answer(`${projectPath(id)}/members/me`, { method: 'DELETE' });
    if (!answer.ok && answer.status !== 404) throw failed(answer);
  }
}
