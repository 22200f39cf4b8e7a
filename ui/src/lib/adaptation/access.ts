/* Whether the adaptation of the open project may change here, with the refusal's text. */
import { AdaptationError } from '$lib/document/errors';
import type { ZezeraProject } from '$lib/document/types';

export const ACCESS_TEXTS = {
  readOnly: 'Ce projet est en lecture seule.',
  kit: 'Les kits de doublage ne permettent pas l’adaptation.',
  cloud:
    'L’adaptation de ce projet cloud nécessite un serveur compatible. Vous pouvez travailler sur une copie locale.',
};

export interface AdaptationAccess {
  readOnly: boolean;
  /** The project is a received dubbing kit. */
  kit: boolean;
  /** The project lives in the cloud. */
  cloud: boolean;
}

/** The first refusal that applies, or null when the adaptation may change. */
export function adaptationRefusal(access: AdaptationAccess): string | null {
  if (access.readOnly) return ACCESS_TEXTS.readOnly;
  if (access.kit) return ACCESS_TEXTS.kit;
  if (access.cloud) return ACCESS_TEXTS.cloud;
  return null;
}

/** Throws the "ACCESS_DENIED" refusal when there is one. */
export function requireAdaptationAccess(access: AdaptationAccess): void {
  const refusal = adaptationRefusal(access);
  if (refusal) throw new AdaptationError('ACCESS_DENIED', refusal);
}

/** What the document itself says of its access: a dubbing kit, a cloud project. */
export function documentAccess(
  doc: ZezeraProject,
  readOnly: boolean,
  isCloud: (projectId: string) => boolean,
): AdaptationAccess {
  return {
    readOnly,
    kit: doc.metadata.kind === 'dubbing-kit',
    cloud: isCloud(doc.metadata.id),
  };
}
