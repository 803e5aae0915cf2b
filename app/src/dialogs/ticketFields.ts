// The rules of a ticket's title, priority and due date, for the new-ticket dialog and the panel.
// Lengths count UTF-16 code units, as the service's own limits do.

export const titleLimit = 200;

function titleError(title: unknown): string | null {
  const trimmed = typeof title === 'string' ? title.trim() : '';
  if (trimmed === '') return 'A ticket needs a title.';
  if (trimmed.length > titleLimit) return `A title is at most ${titleLimit} characters (this one is ${trimmed.length}).`;
  return null;
}

function priorityError(priority: unknown): string | null {
  const valid = typeof priority === 'number' && Number.isInteger(priority) && priority >= 1 && priority <= 4;
  return valid ? null : 'Priority is 1 (urgent) to 4 (low).';
}

/** Whether the text is YYYY-MM-DD naming a day of the calendar (2026-02-30 is none). */
function isCalendarDay(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return false;
  const [year, month, day] = match.slice(1).map(Number);
  // Date.UTC would read the years 0 to 99 as 1900 to 1999.
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

function dueDateError(due: unknown): string | null {
  if (due === null || due === undefined || due === '') return null;
  return typeof due === 'string' && isCalendarDay(due) ? null : 'A due date is a day, like 2026-11-30.';
}

/** The first failed rule of the title, priority or due date a change holds, checked in that order. */
export function ticketFieldError(change: { title?: unknown; priority?: unknown; due_date?: unknown }): string | null {
  return (
    ('title' in change ? titleError(change.title) : null) ??
    ('priority' in change ? priorityError(change.priority) : null) ??
    ('due_date' in change ? dueDateError(change.due_date) : null)
  );
}
