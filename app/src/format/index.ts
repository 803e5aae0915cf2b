export { daysFromToday, dueText, formatDate, formatDateTime, timeAgo, type DateValue } from './time';
