import { validateAdaptation } from './adaptation';
import type { ZezeraProject } from './types';
import { checkProjectVersion, effectiveVersion } from './version';

/**
 * The saved form of a document: JSON with two-space indentation, `metadata.version` set to the
 * effective version, without the timeline's `inPoint` and `outPoint`. Refuses (throws) a too-new
 * document or an invalid adaptation section, so that nothing is written.
 */
export function serializeProject(project: ZezeraProject): string {
  checkProjectVersion(project);
  validateAdaptation(project);
  const version = effectiveVersion(project);
  const {
    inPoint: _inPoint,
    outPoint: _outPoint,
    ...timeline
  } = project.timeline as ZezeraProject['timeline'] & { inPoint?: unknown; outPoint?: unknown };
  return JSON.stringify(
    { ...project, metadata: { ...project.metadata, version }, timeline },
    null,
    2,
  );
}
