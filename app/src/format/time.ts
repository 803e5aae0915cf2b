// Time and date texts.

export type DateValue = string | number | Date;

const minute = 60;
const hour = 3600;
const day = 86400;
const dayMs = day * 1000;

function isDate(date: Date): boolean {
  return !Number.isNaN(date.getTime());
}

/** A short relative time; "" for no value or one that is no date. */
export function timeAgo(value: DateValue | null | undefined, now: Date = new Date()): string {
  if (value === null || value === undefined || value === '') return '';
  const then = new Date(value);
  if (!isDate(then)) return '';
  const seconds = Math.max(0, Math.round((now.getTime() - then.getTime()) / 1000));
  if (seconds < 45) return 'just now';
  if (seconds < hour) return `${Math.round(seconds / minute)} min ago`;
  if (seconds < day) return `${Math.round(seconds / hour)} h ago`;
  if (seconds < 14 * day) {
    const days = Math.round(seconds / day);
    return days === 1 ? 'yesterday' : `${days} days ago`;
  }
  return formatDate(value);
}

/** A YYYY-MM-DD text read as midnight of that day where the page runs. */
function localDay(text: string): Date {
  const [year, month, dayOfMonth] = text.split('-').map(Number);
  return new Date(year, month - 1, dayOfMonth);
}

const dateFormat: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };
const dateTimeFormat: Intl.DateTimeFormatOptions = { ...dateFormat, hour: '2-digit', minute: '2-digit' };

export function formatDate(value: DateValue | null | undefined): string {
  if (value === null || value === undefined || value === '') return '';
  const date = typeof value === 'string' && value.length === 10 ? localDay(value) : new Date(value);
  return isDate(date) ? date.toLocaleDateString(undefined, dateFormat) : String(value);
}

export function formatDateTime(value: DateValue | null | undefined): string {
  if (value === null || value === undefined || value === '') return '';
  const date = new Date(value);
  return isDate(date) ? date.toLocaleString(undefined, dateTimeFormat) : String(value);
}

/** The local time as two-digit hour and minute. */
export function clockTime(date: Date): string {
  return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

/** Whole calendar days from today to a YYYY-MM-DD date, negative in the past; no daylight-saving shift enters. */
export function daysFromToday(date: string, today: Date = new Date()): number {
  const [year, month, dayOfMonth] = date.split('-').map(Number);
  const then = Date.UTC(year, month - 1, dayOfMonth);
  const now = Date.UTC(today.getFullYear(), today.getMonth(), today.getDate());
  return Math.round((then - now) / dayMs);
}

export function dueText(date: string | null | undefined, today: Date = new Date()): string {
  if (!date) return '';
  const n = daysFromToday(date, today);
  if (n === 0) return 'due today';
  if (n === 1) return 'due tomorrow';
  if (n === -1) return 'due yesterday';
  if (n < -1) return `${-n} days overdue`;
  if (n < 14) return `due in ${n} days`;
  return `due ${formatDate(date)}`;
}
