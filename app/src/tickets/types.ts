// The members of the service's records that the page reads; the rest pass through untouched.

export interface Person {
  id?: number;
  display_name?: string;
  email?: string;
  username?: string;
  quibb_permissions?: string[];
}

export interface Ticket {
  id: number;
  key?: string | null;
  title?: string;
  stage?: number;
  stage_category?: string;
  due_date?: string | null;
  is_overdue?: boolean;
  assignee_detail?: Person | null;
  [member: string]: unknown;
}

export interface Project {
  id: number;
  name: string;
  archived?: boolean;
  [member: string]: unknown;
}

export interface Program {
  id: number;
  name: string;
  key?: string | null;
  archived?: boolean;
  projects?: Project[];
  [member: string]: unknown;
}

export interface Label {
  id?: number;
  name: string;
  color?: string | null;
}
