// The Comments tab: the ticket's comments in time order and the composer.
import { useState } from 'preact/hooks';
import { Avatar } from '../components';
import { errorText } from '../errors';
import { formatDateTime, timeAgo } from '../format';
import type { Comment } from './activity';
import { textOrder } from './history';

function byCreation(list: readonly Comment[]): Comment[] {
  return [...list].sort((a, b) => textOrder(a.created_at ?? '', b.created_at ?? ''));
}

export interface CommentsTabProps {
  comments: readonly Comment[];
  onAdd: (text: string) => Promise<void>;
}

export function CommentsTab({ comments, onAdd }: CommentsTabProps) {
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState('');
  const blank = text.trim() === '';
  const send = async () => {
    if (blank || sending) return;
    setSending(true);
    setError('');
    try {
      await onAdd(text);
      setText('');
    } catch (failure) {
      setError(`The comment was not added. ${errorText(failure)}`);
    } finally {
      setSending(false);
    }
  };
  return (
    <>
      <div class="comments">
        {comments.length === 0 && <p class="faint">No comments yet.</p>}
        {byCreation(comments).map((comment) => (
          <div key={comment.id}>
            <div class="comment-head">
              <Avatar name={comment.author_name} size={17} />
              <strong>{comment.author_name}</strong>
              <span class="faint small" title={formatDateTime(comment.created_at)}>
                {timeAgo(comment.created_at)}
              </span>
            </div>
            <div class="comment-body">{comment.body}</div>
          </div>
        ))}
      </div>
      <div class="composer">
        <textarea
          aria-label="Write a comment"
          placeholder="Write a comment"
          rows={3}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void send();
            } else if (e.key === 'Escape') {
              e.currentTarget.blur();
            }
          }}
        />
        {error && (
          <p class="field-error" role="alert">
            {error}
          </p>
        )}
        <div class="row-end">
          <button type="button" class="btn primary" disabled={blank || sending} onClick={() => void send()}>
            {sending ? 'Sending…' : 'Comment'}
          </button>
        </div>
      </div>
    </>
  );
}
