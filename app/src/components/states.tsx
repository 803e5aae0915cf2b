// The three state lines: nothing to show, a failure, and work under way; and a page still loading.
import type { ComponentChildren } from 'preact';
import { Icon } from './Icon';

export function EmptyState({ title, children, icon = 'check' }: { title: string; children?: ComponentChildren; icon?: string }) {
  return (
    <div class="empty">
      <span class="empty-ic">
        <Icon name={icon} size={18} />
      </span>
      <div>
        <div class="empty-title">{title}</div>
        {children && <div class="empty-body">{children}</div>}
      </div>
    </div>
  );
}

export function ErrorNote({ text, onRetry }: { text?: string | null; onRetry?: () => void }) {
  if (!text) return null;
  return (
    <div class="error-note" role="alert">
      <Icon name="alert" size={15} />
      <span>{text}</span>
      {onRetry && (
        <button type="button" class="btn-mini" onClick={onRetry}>
          Try again
        </button>
      )}
    </div>
  );
}

export function SpinnerRow({ label }: { label?: string }) {
  return (
    <div class="spinner-row">
      <span class="spinner" />
      {label && <span>{label}</span>}
    </div>
  );
}

/** The page of a view whose code is still loading. */
export function LoadingPage() {
  return (
    <div class="page">
      <SpinnerRow />
    </div>
  );
}
