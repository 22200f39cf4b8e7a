import { describe, expect, it } from 'vitest';
import { fixedNow, rawFixture, readFixture } from './fixtures/read';
import {
  AdaptationError,
  parseProject,
  ProjectVersionTooNewError,
  serializeProject,
  type ZezeraProject,
} from './index';

const quiet = { hooks: { warn() {} }, now: fixedNow };
const load = (text: string) => parseProject(text, quiet);

describe('serializeProject', () => {
  it.each(['project-2.7.0.zezera', 'project-3.0.0.zezera'])(
    '%s serialises to exactly its bytes',
    (name) => {
      const bytes = readFixture(name);
      expect(serializeProject(load(bytes))).toBe(bytes);
    },
  );

  it.each([
    'project-2.7.0.zezera',
    'project-3.0.0.zezera',
    'project-legacy-2.5.0.zezera',
    'new-project.zezera',
  ])('%s: load → save → load → save is stable', (name) => {
    const saved = serializeProject(load(readFixture(name)));
    expect(serializeProject(load(saved))).toBe(saved);
  });

  it('writes the effective version and leaves out the in and out points', () => {
    const project = load(readFixture('project-2.7.0.zezera'));
    const withRange = {
      ...project,
      metadata: { ...project.metadata, version: '1.2.0' },
      timeline: { ...project.timeline, inPoint: 2, outPoint: 9 },
    } as ZezeraProject;
    const saved = JSON.parse(serializeProject(withRange));
    expect(saved.metadata.version).toBe('2.7.0');
    expect(Object.keys(saved.timeline)).not.toContain('inPoint');
    expect(Object.keys(saved.timeline)).not.toContain('outPoint');
    expect(withRange.metadata.version).toBe('1.2.0');
    expect(withRange.timeline).toHaveProperty('inPoint', 2);
  });

  it('refuses to write a too-new document', () => {
    const project = load(readFixture('project-2.7.0.zezera'));
    const tooNew = { ...project, metadata: { ...project.metadata, version: '4.1.0' } };
    expect(() => serializeProject(tooNew)).toThrow(ProjectVersionTooNewError);
  });

  it('refuses to write an invalid adaptation section', () => {
    const project = load(readFixture('project-3.0.0.zezera'));
    const [version] = project.adaptation!.versions;
    const broken = {
      ...project,
      adaptation: { ...project.adaptation!, versions: [{ ...version, name: '  ' }] },
    };
    expect(() => serializeProject(broken)).toThrow(
      new AdaptationError('INVALID_DOCUMENT', 'La version est invalide ou dupliquée.'),
    );
  });

  it('writes the dates as ISO texts', () => {
    const raw = rawFixture('project-2.7.0.zezera');
    const saved = JSON.parse(serializeProject(load(JSON.stringify(raw))));
    expect([saved.metadata.createdAt, saved.metadata.updatedAt]).toEqual([
      raw.metadata.createdAt,
      raw.metadata.updatedAt,
    ]);
  });
});
