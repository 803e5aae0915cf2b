import { Icon } from '../components';
import type { Mark } from '../git';

export function MarkChip({ mark }: { mark: Mark }) {
  const tone = mark.tone === 'plain' ? '' : ` w-${mark.tone}`;
  return (
    <span class={`wmark${tone}`}>
      <Icon name={mark.icon} size={12} />
      {mark.label}
    </span>
  );
}
