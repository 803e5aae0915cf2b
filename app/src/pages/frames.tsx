// The two frames of the backlog views: a figure tile and a titled card.
import type { ComponentChildren } from 'preact';
import { Icon } from '../components';

export interface TileProps {
  label: string;
  value: number | string;
  tone?: 'accent' | 'bad' | 'warn' | '';
  onClick?: () => void;
  hint?: string;
}

export function Tile({ label, value, tone, onClick, hint }: TileProps) {
  return (
    <button type="button" class={tone ? `tile tone-${tone}` : 'tile'} disabled={!onClick} onClick={onClick} title={hint}>
      <span class="tile-v">{value}</span>
      <span class="tile-l">{label}</span>
    </button>
  );
}

export interface PanelCardProps {
  title: string;
  icon?: string;
  action?: ComponentChildren;
  children?: ComponentChildren;
}

export function PanelCard({ title, icon, action, children }: PanelCardProps) {
  return (
    <section class="panel-card">
      <div class="panel-card-head">
        {icon && <Icon name={icon} size={15} />}
        <h2>{title}</h2>
        {action && <span class="push">{action}</span>}
      </div>
      <div class="panel-card-body">{children}</div>
    </section>
  );
}
