// Ticket priorities, most urgent first; their labels are the tickets' priorityLabels.
export const priorityValues = [1, 2, 3, 4] as const;
