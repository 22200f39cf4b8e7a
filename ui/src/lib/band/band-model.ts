/*
 * What the band needs of a project, derived once per document: the phrases' interval tree,
 * the role maps, the block starts. Phrase arrays are replaced, never mutated, so the model is
 * cached by the identity of the arrays it reads.
 */
import type { Phrase, Role, ZezeraProject } from '$lib/document/types';
import { blockStarts } from './blocks';
import { IntervalTree } from './interval-tree';

interface Entry {
  startTime: number;
  endTime: number;
  phrase: Phrase;
  /** Position in the phrase list: the paint order. */
  index: number;
}

export class BandModel {
  readonly phrases: readonly Phrase[];
  readonly roleColorHex: ReadonlyMap<string, string>;
  readonly roleFont: ReadonlyMap<string, string>;
  readonly roleNameMap: ReadonlyMap<string, string>;
  readonly firstOfBlockSet: ReadonlySet<string>;
  readonly #tree: IntervalTree<Entry>;

  constructor(phrases: readonly Phrase[], roles: readonly Role[]) {
    this.phrases = phrases;
    this.roleColorHex = new Map(roles.map((role) => [role.id, role.color]));
    this.roleFont = new Map(roles.map((role) => [role.id, role.font]));
    this.roleNameMap = new Map(roles.map((role) => [role.id, role.name]));
    this.firstOfBlockSet = blockStarts(phrases);
    this.#tree = new IntervalTree(
      phrases.map((phrase, index) => ({
        startTime: phrase.startTime,
        endTime: phrase.endTime,
        phrase,
        index,
      })),
    );
  }

  /** Phrases intersecting [start, end] seconds, in list order. */
  phrasesIn(start: number, end: number): Phrase[] {
    return this.#tree
      .query(start, end)
      .sort((a, b) => a.index - b.index)
      .map((entry) => entry.phrase);
  }
}

const models = new WeakMap<readonly Phrase[], { roles: readonly Role[]; model: BandModel }>();

/** The band model of a project, rebuilt only when its phrases or roles were replaced. */
export function bandModelOf(project: Pick<ZezeraProject, 'phrases' | 'roles'>): BandModel {
  const cached = models.get(project.phrases);
  if (cached && cached.roles === project.roles) return cached.model;
  const model = new BandModel(project.phrases, project.roles);
  models.set(project.phrases, { roles: project.roles, model });
  return model;
}
