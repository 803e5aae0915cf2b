// Keeps Finish the work's runs to the chosen organisation, and resumes its stored runs for a manager.
import { useEffect } from 'preact/hooks';
import { useStore } from '../store';
import { canManage } from '../tickets';
import { resumeStoredRuns } from './runner';
import { switchFinishOrg } from './store';

export function FinishRunsResumer() {
  const { me, auth } = useStore();
  const org = auth.org;
  const manager = canManage(me);
  useEffect(() => {
    switchFinishOrg(org);
    if (manager) void resumeStoredRuns();
  }, [org, manager]);
  return null;
}
