// A project's board on a phone: one stage at a time, chosen by tabs or a swipe.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../components';
import { clampIndex, initialColumn, swipeDirection } from '../phone';
import { NewInStage, StageColumnBody, StageCount, useStageColumns, type StageBoardProps } from './StageBoard';

/** A hidden done stage: its tickets are not loaded, so the column only says how to see them. */
export function HiddenDone({ onShow }: { onShow: () => void }) {
  return (
    <div class="column-empty">
      Hidden:{' '}
      <button type="button" class="link" onClick={onShow}>
        turn off Hide Done
      </button>{' '}
      to see them
    </div>
  );
}

export function useSwipe(onStep: (step: number) => void) {
  const start = useRef<{ x: number; y: number } | null>(null);
  return {
    onTouchStart: (event: TouchEvent) => {
      const touch = event.touches[0];
      start.current = touch ? { x: touch.clientX, y: touch.clientY } : null;
    },
    onTouchEnd: (event: TouchEvent) => {
      const touch = event.changedTouches[0];
      if (!start.current || !touch) return;
      const step = swipeDirection(touch.clientX - start.current.x, touch.clientY - start.current.y);
      start.current = null;
      if (step !== 0) onStep(step);
    },
  };
}

export function PhoneStageBoard({ stages, tickets, all, focus, programId, projectId, hideDone, stripCounts, onShowDone }: StageBoardProps) {
  const [index, setIndex] = useState(() => initialColumn(stages, all, focus));
  const { columnOf, countOf } = useStageColumns(stages, tickets, all);
  const tabs = useRef<HTMLDivElement>(null);
  useEffect(() => setIndex(initialColumn(stages, all, focus)), [focus]);
  useEffect(() => {
    tabs.current?.querySelector('.on')?.scrollIntoView({ inline: 'center', block: 'nearest' });
  }, [index]);
  const at = clampIndex(index, stages.length);
  const go = (step: number) => setIndex(clampIndex(at + step, stages.length));
  const swipe = useSwipe(go);
  const stage = stages[at];
  const hidden = (s: (typeof stages)[number]) => hideDone && s.category === 'done';
  if (!stage) return null;
  return (
    <div class="phone-board">
      <div class="stage-tabs" role="tablist" aria-label="Stages" ref={tabs}>
        {stages.map((s, i) => (
          <button key={s.id} type="button" role="tab" aria-selected={i === at} class={i === at ? 'on' : ''} onClick={() => setIndex(i)}>
            {hidden(s) ? (
              `${s.name ?? ''} (${stripCounts[s.id] ?? 0})`
            ) : (
              <>
                <span class={`dot cat-${s.category ?? ''}`} />
                {s.name}
                <span class="count">{countOf(s)}</span>
              </>
            )}
          </button>
        ))}
      </div>
      <section class="column phone-column" aria-label={stage.name} {...swipe}>
        <div class="column-head">
          <button type="button" class="icon-btn" aria-label="Previous stage" title="Previous stage" disabled={at === 0} onClick={() => go(-1)}>
            <Icon name="back" size={16} />
          </button>
          <span class={`dot cat-${stage.category ?? ''}`} />
          {stage.name}
          <StageCount stage={stage} count={countOf(stage)} />
          <span class="muted">
            {at + 1}/{stages.length}
          </span>
          <NewInStage stage={stage} programId={programId} projectId={projectId} />
          <button
            type="button"
            class="icon-btn"
            aria-label="Next stage"
            title="Next stage"
            disabled={at === stages.length - 1}
            onClick={() => go(1)}
          >
            <Icon name="chevron" size={16} />
          </button>
        </div>
        {hidden(stage) ? <HiddenDone onShow={onShowDone} /> : <StageColumnBody column={columnOf(stage)} count={countOf(stage)} focus={focus} />}
      </section>
    </div>
  );
}
