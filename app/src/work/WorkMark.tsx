import { Icon } from '../components';
import { workMarkOf } from './runs';

/** A run status as its icon and label, coloured by its tone; nothing for a status without a mark. */
export function WorkMark({ status, label, size = 14 }: { status: string; label?: string; size?: number }) {
  const mark = workMarkOf(status);
  if (!mark) return null;
  return (
    <span class={`wmark w-${mark.tone}`}>
      <Icon name={mark.icon} size={size} className={mark.spin ? 'w-spin' : undefined} />
      {label ?? mark.label}
    </span>
  );
}
