export { clockTime, daysFromToday, dueText, formatDate, formatDateTime, timeAgo, type DateValue } from './time';
