// Unmounts what each test rendered, so tests never see one another's elements.
import { cleanup } from '@testing-library/preact';
import { afterEach } from 'vitest';

afterEach(cleanup);

// jsdom lays nothing out and has no scrollIntoView; the web view has it.
Element.prototype.scrollIntoView ??= () => {};
