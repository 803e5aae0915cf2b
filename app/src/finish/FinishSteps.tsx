// The five steps of a run with their marks and notes, the deploy's job flag and build steps, and
// the checks of confirm.
import { Icon } from '../components';
import { classNames } from '../lib';
import { stepLabels, stepNames, stepStateMarks, type Check, type RunState, type StepState } from './types';

const stateIcons: Readonly<Record<StepState, string>> = {
  todo: 'dot',
  active: 'ring',
  waiting: 'hand',
  blocked: 'alert',
  done: 'check',
  failed: 'x',
  skipped: 'dot',
};

function CheckRow({ label, check }: { label: string; check: Check }) {
  const icon = check.ok === null ? 'dot' : check.ok ? 'check' : 'x';
  return (
    <li>
      <Icon name={icon} size={14} className={classNames(check.ok === false && 'bad')} />
      <span class="faint">{label}</span>
      <span class={classNames(check.ok === false && 'bad')}>{check.text}</span>
    </li>
  );
}

function DeployDetail({ state }: { state: RunState }) {
  const steps = state.build?.steps ?? [];
  return (
    <>
      {state.jobFlag && (
        <div class="finish-flag small">
          <Icon name="flag" size={13} /> {state.jobFlag}
        </div>
      )}
      {steps.length > 0 && (
        <div class="finish-build">
          {steps.map((s) => (
            <span key={s.name}>
              {s.name}: {s.status}
            </span>
          ))}
        </div>
      )}
    </>
  );
}

function ConfirmDetail({ state }: { state: RunState }) {
  const checks = state.confirm;
  if (!checks) return null;
  return (
    <ul class="finish-checks small">
      <CheckRow label="Commit" check={checks.commit} />
      <CheckRow label="Steps" check={checks.steps} />
      <CheckRow label="Log tail" check={checks.log} />
      <CheckRow label="Live" check={checks.live} />
    </ul>
  );
}

export function FinishSteps({ state }: { state: RunState }) {
  return (
    <div class="finish-steps">
      {stepNames.map((name) => {
        const step = state.steps[name];
        return (
          <div key={name}>
            <div class={classNames('finish-step', `s-${step.state}`)}>
              <span title={stepStateMarks[step.state]} aria-label={stepStateMarks[step.state]}>
                <Icon name={stateIcons[step.state]} size={15} className={classNames(step.state === 'active' && 'w-spin')} />
              </span>
              <strong>{stepLabels[name]}</strong>
              {step.note && <span class={classNames('small', step.state === 'failed' ? 'bad' : 'muted')}>{step.note}</span>}
            </div>
            {name === 'deploy' && <DeployDetail state={state} />}
            {name === 'confirm' && <ConfirmDetail state={state} />}
          </div>
        );
      })}
    </div>
  );
}
