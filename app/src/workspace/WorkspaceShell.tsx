// The frame of the signed-in window: the navigation every part of the workspace reads, the
// regions of the window and the global keys.
import type { VNode } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { Settings } from '../api';
import { ApprovalsProvider } from '../approvals';
import { DrawBoundary, Icon } from '../components';
import { classNames } from '../lib';
import { NavCtx } from '../nav';
import { CodeProvider } from '../code';
import { NewTicketDialog } from '../dialogs';
import { FinishRunsResumer } from '../finish';
import { ToastStack } from '../frame';
import { CommandPalette } from '../palette';
import { TicketPanel } from '../panel';
import { isPhone } from '../phone';
import { Sidebar } from '../sidebar';
import { findTicket, useStore } from '../store';
import { AiAskDialog, AiProgress, AiShortcuts, SuggestProvider, useSuggest } from '../suggest';
import { ticketKey } from '../tickets';
import { WorkSetupHost } from '../companion';
import { AutopilotRunner, DeskFolderAnnounce, useWork, WorkProvider } from '../work';
import { TranscriptSlot, WorkShortcuts } from '../workviews';
import { shellKeyAction, type KeyContext, type ShellAction } from './keys';
import { useNavDrawer } from './useNavDrawer';
import { usePanelsWidth } from './usePanelsWidth';
import { useShellState } from './useShellState';
import { viewPageKey } from './ViewPlaceholder';
import { ViewPage } from './ViewPage';

export interface WorkspaceShellProps {
  onSignOut: () => void;
  onSwitchOrg: (org: string) => void;
  onAddOrg: () => void;
  /** For the settings page. */
  onAbout: () => void;
  /** For the settings page, and the work provider's own saves. */
  onSettingsSaved: (settings: Settings) => void;
}

export function WorkspaceShell(props: WorkspaceShellProps) {
  return <Workspace {...props} phone={isPhone} />;
}

/** One keydown listener on the window, in the bubbling phase, for the life of the shell. */
function useShellKeys(context: KeyContext, run: (action: ShellAction) => void): void {
  const latest = useRef({ context, run });
  latest.current = { context, run };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const hit = shellKeyAction(event, latest.current.context);
      if (!hit) return;
      if (hit.preventDefault) event.preventDefault();
      latest.current.run(hit.action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function Workspace(props: WorkspaceShellProps & { phone: boolean }) {
  const { settings, auth } = useStore();
  return (
    <WorkProvider settings={settings} org={auth.org} onSettings={props.onSettingsSaved} phone={props.phone}>
      <DeskFolderAnnounce phone={props.phone} />
      <SuggestProvider>
        <CodeProvider>
          <ApprovalsProvider>
            <WorkspaceFrame {...props} />
          </ApprovalsProvider>
        </CodeProvider>
      </SuggestProvider>
    </WorkProvider>
  );
}

const panelFrame = (note: VNode) => (
  <aside class="tpanel" aria-label="Ticket">
    <div class="tpanel-body">{note}</div>
  </aside>
);

function WorkToasts({ openTicket }: { openTicket: (id: number) => void }) {
  const { toasts, dismissToast } = useWork();
  const panelsWidth = usePanelsWidth(toasts.length > 0);
  return <ToastStack toasts={toasts} dismissToast={dismissToast} openTicket={openTicket} panelsWidth={panelsWidth} />;
}

/** The widths at which the ticket panel shows beside the transcript; below them widths.css hides
 * the ticket behind it. */
const roomForBothPanels = '(min-width: 1400px)';
const bothPanelsFit = () => window.matchMedia?.(roomForBothPanels).matches ?? false;

function WorkspaceFrame({
  phone,
  onSignOut,
  onSwitchOrg,
  onAddOrg,
  onAbout,
  onSettingsSaved,
}: WorkspaceShellProps & { phone: boolean }) {
  const store = useStore();
  const { openTranscript } = useWork();
  // A ticket that is opened is shown: an open transcript without room beside it gives way.
  const { nav, newTicketDefaults, closeNewTicket, paletteOpen, closePalette } = useShellState(store.projectById, () => {
    if (!bothPanelsFit()) openTranscript(null);
  });
  const { view, selected } = nav;
  const drawer = useNavDrawer(phone, view, selected);
  const { flushDrops } = useSuggest();
  // A drop still waiting would otherwise reach the organisation chosen next.
  const switchOrg = (org: string) => void flushDrops().then(() => onSwitchOrg(org));

  const latestStore = useRef(store);
  latestStore.current = store;
  // The store drops the project it loaded once the view leaves it; a project page asks for its own.
  const outsideProject = view.kind !== 'project';
  useEffect(() => {
    if (outsideProject) latestStore.current.showProject(null);
  }, [outsideProject]);

  useShellKeys({ view, selected }, (action) => {
    switch (action.kind) {
      case 'find':
        return nav.find();
      case 'new-ticket':
        return nav.newTicket();
      case 'go':
        return nav.go(action.view);
      case 'refresh':
        return void store.refresh();
      case 'back':
        return nav.back();
      case 'copy-key': {
        const key = ticketKey(findTicket(store, action.id) ?? { id: action.id });
        return void navigator.clipboard?.writeText(key).catch(() => {});
      }
      case 'close-ticket':
        return nav.openTicket(null);
    }
  });

  const classes = classNames('workspace', selected !== null && 'with-panel', drawer.open && 'nav-open');
  return (
    <NavCtx.Provider value={nav}>
      <WorkShortcuts />
      <FinishRunsResumer />
      <AiShortcuts />
      <AiProgress />
      <div class={classes}>
        <Sidebar onSignOut={onSignOut} onSwitchOrg={switchOrg} onAddOrg={onAddOrg} />
        {drawer.open && <div class="nav-scrim" aria-hidden="true" onClick={drawer.close} />}
        <main class="main">
          <div class="main-top">
            {store.banner !== '' && (
              <div class="banner" role="alert">
                <Icon name="alert" size={15} />
                <span>{store.banner}</span>
                <span class="spacer" />
                <button type="button" class="icon-btn" title="Dismiss" onClick={() => store.setBanner('')}>
                  <Icon name="x" size={13} />
                </button>
              </div>
            )}
            {nav.canGoBack && (
              <button type="button" class="back-btn" title="Back (Alt+←)" onClick={nav.back}>
                <Icon name="back" size={14} />
              </button>
            )}
          </div>
          <DrawBoundary key={viewPageKey(view)}>
            <ViewPage
              view={view}
              onSignOut={onSignOut}
              onAbout={onAbout}
              onSettingsSaved={onSettingsSaved}
              phone={phone}
            />
          </DrawBoundary>
        </main>
        {selected !== null && (
          <DrawBoundary key={selected} frame={panelFrame}>
            <TicketPanel id={selected} />
          </DrawBoundary>
        )}
        <TranscriptSlot />
      </div>
      {paletteOpen && <CommandPalette onClose={closePalette} />}
      {newTicketDefaults && (
        <NewTicketDialog
          defaults={newTicketDefaults}
          onClose={closeNewTicket}
          onCreated={(ticket) => {
            closeNewTicket();
            nav.openTicket(ticket.id);
          }}
        />
      )}
      <AiAskDialog />
      <WorkSetupHost />
      {!phone && <AutopilotRunner />}
      <WorkToasts openTicket={nav.openTicket} />
    </NavCtx.Provider>
  );
}
