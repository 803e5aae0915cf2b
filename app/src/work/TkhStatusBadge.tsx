import { tkhBadge } from '../tkh';
import { useWork } from './context';

/** TKH's connection as a dot and a label; nothing until the first status is known. */
export function TkhStatusBadge() {
  const { tkh } = useWork();
  if (!tkh) return null;
  const { label, tone } = tkhBadge(tkh);
  return (
    <span class={`tkh-badge tone-${tone}`} title={tkh.error || tkh.hook_file}>
      <span class="tkh-dot" />
      {label}
    </span>
  );
}
