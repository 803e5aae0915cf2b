// A work provider's value for tests of views that only raise toasts or read a few members.
import type { WorkValue } from '../work';

const refused = () => Promise.reject(new Error('not in this test'));

export function workValue<T extends Partial<WorkValue>>(fields: T): WorkValue & T {
  return {
    toasts: [],
    toast: () => 0,
    dismissToast: () => {},
    settings: undefined,
    tkh: null,
    setup: null,
    openSetup: () => {},
    connectTkh: refused,
    launchTkh: refused,
    listTkhProjects: refused,
    chooseTkh: refused,
    foldersFor: () => [],
    folderFor: () => undefined,
    chooseFolder: refused,
    startWork: refused,
    ...fields,
  };
}
