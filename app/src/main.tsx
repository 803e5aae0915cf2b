import { render } from 'preact';
import 'virtual:theme-tokens.css';
import './styles/index.css';
import { Gallery } from './components';
import { AppRoot, askStartReads } from './root';
import { isPhone } from './phone';

// Before the first render: the phone layout hangs on this class, and it never changes.
if (isPhone) document.documentElement.classList.add('phone');

// The component gallery is built only into the page that the end-to-end tests load. The app's
// first reads go out before its first render: the native side answers while the page draws.
const page = import.meta.env.MODE === 'e2e' && location.hash === '#gallery' ? <Gallery /> : <AppRoot firstReads={askStartReads()} />;

render(page, document.getElementById('root')!);
