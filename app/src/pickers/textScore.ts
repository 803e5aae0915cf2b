// How well a typed text fits a project: accents and case do not count.
import type { Program, Project } from '../tickets';

function plain(text: string): string {
  return text.normalize('NFKD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();
}

const wordBreaks = /[\s\-_/·.]+/;
const wordBreaksWithParentheses = /[\s\-_/·.()]+/;

const startsAWord = (text: string, breaks: RegExp, query: string) =>
  text.split(breaks).some((word) => word !== '' && word.startsWith(query));

/** 100 for the same text, down to 30 for words that each start a word of it; 0 for no fit. */
export function textScore(query: string, text: string): number {
  const q = plain(query);
  const t = plain(text);
  if (q === '') return 1;
  if (t === q) return 100;
  if (t.startsWith(q)) return 80;
  if (startsAWord(t, wordBreaks, q)) return 60;
  if (t.includes(q)) return 40;
  const words = q.split(/\s+/);
  if (words.length > 1 && words.every((word) => startsAWord(t, wordBreaksWithParentheses, word))) return 30;
  return 0;
}

export function projectScore(query: string, program: Program, project: Project): number {
  return Math.max(
    2 * textScore(query, project.name),
    textScore(query, `${program.name} ${project.name}`),
    textScore(query, program.key ?? '') > 60 ? 50 : 0,
  );
}

interface ProjectCandidate {
  program: Program;
  project: Project;
  score: number;
}

const shownProjects = 12;

/** The open projects of open programs that fit the text, best first. */
export function projectCandidates(query: string, programs: readonly Program[]): ProjectCandidate[] {
  return programs
    .filter((program) => !program.archived)
    .flatMap((program) =>
      (program.projects ?? [])
        .filter((project) => !project.archived)
        .map((project) => ({ program, project, score: projectScore(query, program, project) })),
    )
    .filter((candidate) => candidate.score > 0)
    .sort(
      (a, b) =>
        b.score - a.score ||
        a.project.name.localeCompare(b.project.name) ||
        a.program.name.localeCompare(b.program.name),
    )
    .slice(0, shownProjects);
}
