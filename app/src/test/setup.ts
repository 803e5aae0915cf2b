// Unmounts what each test rendered, so tests never see one another's elements.
import { cleanup, configure } from '@testing-library/preact';
import { afterAll, afterEach } from 'vitest';
import { viewLoadsSettled } from '../lib';

afterEach(cleanup);
// waitFor and findBy give up after this long; a busy machine can take seconds to render.
configure({ asyncUtilTimeout: 30_000 });
// A view's code still loading when its file's environment is torn down fails the whole run.
afterAll(viewLoadsSettled);

// jsdom lays nothing out and has no scrollIntoView; the web view has it.
Element.prototype.scrollIntoView ??= () => {};
