import { ApprovalRequestView } from './ApprovalRequestView';
import { ApprovalsList } from './ApprovalsList';

/** The list of waiting requests, or one request; another id gets a fresh view. */
export function ApprovalsPage({ id }: { id?: string }) {
  return id === undefined ? <ApprovalsList /> : <ApprovalRequestView key={id} id={id} />;
}
