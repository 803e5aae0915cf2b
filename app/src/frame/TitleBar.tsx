// The page's own title bars: the window has no system frame, so the page moves, resizes,
// maximises, minimises and closes it through the shell's window commands.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { BrandMark } from '../components';
import { isPhone } from '../phone';
import { applyWorkAreaInsets } from './workArea';
import { appWindow, windowCall } from './windowCall';

/** Raised on the window by the phone bar's Menu button; the workspace opens or closes its drawer. */
export const navToggleEvent = 'krv:nav-toggle';

export interface TitleBarProps {
  onAbout: () => void;
  /** A development build: shows the DEV badge. */
  dev: boolean;
  /** Someone is signed in: the phone bar offers its Menu button. */
  menu: boolean;
}

export function TitleBar(props: TitleBarProps) {
  return isPhone ? <PhoneBar {...props} /> : <DesktopTitleBar {...props} />;
}

/** Where the running AI job is shown; filled by the AI progress pill. */
function AiSlot() {
  return <div id="titlebar-ai" class="titlebar-ai" />;
}

function DevBadge({ title }: { title: string }) {
  return (
    <span class="dev-badge" title={title}>
      DEV
    </span>
  );
}

function CaptionIcon({ size = 10, strokeWidth = 1, children }: { size?: number; strokeWidth?: number; children: ComponentChildren }) {
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} fill="none" stroke="currentColor" stroke-width={strokeWidth} aria-hidden="true">
      {children}
    </svg>
  );
}

/** Follows the window's maximised state: at mount and after every resize, which maximising and restoring are too. */
function useMaximised(): boolean {
  const [maximised, setMaximised] = useState(false);
  useEffect(() => {
    let live = true;
    const win = appWindow();
    const follow = () => {
      win.isMaximized().then(
        (answer) => {
          if (!live) return;
          setMaximised(answer);
          void applyWorkAreaInsets(answer, win);
        },
        () => {},
      );
    };
    follow();
    const subscription = win.onResized(follow).catch(() => undefined);
    return () => {
      live = false;
      void subscription.then((unlisten) => unlisten?.()).catch(() => {});
    };
  }, []);
  return maximised;
}

function onDragPress(event: MouseEvent) {
  if (event.button !== 0 || (event.target as Element).closest('button')) return;
  // The second press of a double click toggles; every other press lets the system move the window.
  if (event.detail === 2) windowCall((win) => win.toggleMaximize());
  else windowCall((win) => win.startDragging());
}

export function DesktopTitleBar({ onAbout, dev }: TitleBarProps) {
  const maximised = useMaximised();
  return (
    <header class="titlebar">
      {!maximised && <div class="titlebar-resize" onMouseDown={() => windowCall((win) => win.startResizeDragging('North'))} />}
      <div class="titlebar-drag" onMouseDown={onDragPress}>
        <BrandMark size={18} />
        <span class="titlebar-name">Brindlewick</span>
        {dev && <DevBadge title="A development build: it signs in with the development key" />}
      </div>
      <AiSlot />
      <div class="titlebar-aux">
        <button type="button" class="titlebar-btn" title="About Brindlewick" onClick={onAbout}>
          ?
        </button>
      </div>
      <div class="titlebar-caption">
        <button type="button" class="titlebar-btn" title="Minimize" onClick={() => windowCall((win) => win.minimize())}>
          <CaptionIcon>
            <path d="M0 5h10" />
          </CaptionIcon>
        </button>
        <button
          type="button"
          class="titlebar-btn"
          title={maximised ? 'Restore' : 'Maximize'}
          onClick={() => windowCall((win) => win.toggleMaximize())}
        >
          <CaptionIcon>
            {maximised ? <path d="M2.5 2.5V0.5h7v7h-2M0.5 2.5h7v7h-7z" /> : <rect x="0.5" y="0.5" width="9" height="9" />}
          </CaptionIcon>
        </button>
        <button type="button" class="titlebar-btn titlebar-close" title="Close" onClick={() => windowCall((win) => win.close())}>
          <CaptionIcon>
            <path d="M0 0l10 10M10 0L0 10" />
          </CaptionIcon>
        </button>
      </div>
    </header>
  );
}

/** The phone's bar: no window buttons; its Menu button opens the workspace's drawer. */
export function PhoneBar({ onAbout, dev, menu }: TitleBarProps) {
  return (
    <header class="titlebar phone-bar">
      {menu && (
        <button
          type="button"
          class="titlebar-btn"
          title="Menu"
          aria-label="Menu"
          onClick={() => window.dispatchEvent(new Event(navToggleEvent))}
        >
          <CaptionIcon size={18} strokeWidth={1.6}>
            <path d="M2 4.5h14M2 9h14M2 13.5h14" />
          </CaptionIcon>
        </button>
      )}
      <div class="titlebar-drag">
        <BrandMark size={20} />
        <span class="titlebar-name">Brindlewick</span>
        {dev && <DevBadge title="A development build" />}
      </div>
      <AiSlot />
      <div class="titlebar-aux">
        <button type="button" class="titlebar-btn" title="About Brindlewick" aria-label="About Brindlewick" onClick={onAbout}>
          ?
        </button>
      </div>
    </header>
  );
}
