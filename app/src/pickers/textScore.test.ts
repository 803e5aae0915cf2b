import { describe, expect, it } from 'vitest';
import { program, project } from '../test/storeAndNav';
import { projectCandidates, projectScore, textScore } from './textScore';

describe('textScore', () => {
  it.each([
    ['', 'Anything', 1],
    ['onboarding', 'Onboarding', 100],
    ['onb', 'Onboarding', 80],
    ['flow', 'Sign-up flow', 60],
    ['flow', 'self_flow/x', 60],
    ['boar', 'Onboarding', 40],
    ['cre sho', 'Credit (shop) checkout', 30],
    ['cafe', 'Café', 100],
    ['  CAFÉ ', 'cafe', 100],
    ['zzz', 'Onboarding', 0],
  ])('scores %j in %j as %i', (query, text, score) => {
    expect(textScore(query, text)).toBe(score);
  });
});

describe('projectScore', () => {
  const cx = program(1, 'CX', 'Customer Experience');
  it.each([
    ['the project name counts twice', 'onboarding', 200],
    ['program and project together', 'customer onb', 30],
    ['a program key above 60', 'cx', 50],
  ])('%s', (_case, query, score) => {
    expect(projectScore(query, cx, project(2, 'Onboarding'))).toBe(score);
  });
});

describe('projectCandidates', () => {
  const many = program(
    1,
    'AA',
    'Alpha',
    Array.from({ length: 14 }, (_, i) => project(i + 1, `P${String(i).padStart(2, '0')}`)),
  );
  const other = program(2, 'BB', 'Beta', [project(50, 'Search'), project(51, 'Old', { archived: true })]);
  const closed = { ...program(3, 'CC', 'Gamma', [project(60, 'Search')]), archived: true };

  it('shows the first 12 by name for an empty text', () => {
    const names = projectCandidates('', [other, many]).map((c) => c.project.name);
    expect(names).toHaveLength(12);
    expect(names.slice(0, 2)).toEqual(['P00', 'P01']);
  });

  it('leaves out archived projects and programs and ranks by score', () => {
    expect(projectCandidates('search', [many, other, closed]).map((c) => c.project.id)).toEqual([50]);
    expect(projectCandidates('old', [other])).toEqual([]);
    expect(projectCandidates('bb', [many, other]).map((c) => c.project.id)).toEqual([50]);
  });
});
