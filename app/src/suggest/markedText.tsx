// Texts with words marked: what a suggestion changes, and what two tickets share.
import { useMemo } from 'preact/hooks';
import { markSharedWords, wordDiff } from '../diff';

const spokenMarks = { add: 'added: ', del: 'removed: ' } as const;

/** The new text with the words taken out and put in marked, as screen readers say them too. */
export function ChangedWords({ before, after }: { before: string; after: string }) {
  const parts = useMemo(() => wordDiff(before, after), [before, after]);
  return (
    <>
      {parts.map((part, i) =>
        part.op === 'same' ? (
          part.text
        ) : (
          <span key={i} class={`diff-${part.op}`}>
            <span class="sr-only">{spokenMarks[part.op]}</span>
            {part.text}
          </span>
        ),
      )}
    </>
  );
}

/** The text with the words of the set marked. */
export function SharedWords({ text, words }: { text: string; words: ReadonlySet<string> }) {
  return (
    <>
      {markSharedWords(text, words).map((run, i) =>
        run.hit ? (
          <span key={i} class="sg-dup">
            {run.text}
          </span>
        ) : (
          run.text
        ),
      )}
    </>
  );
}
