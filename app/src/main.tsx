import { render } from 'preact';
import 'virtual:theme-tokens.css';
import './styles/index.css';
import { Gallery } from './components';

function Root() {
  return <div class="app">Brindlewick</div>;
}

const Page = location.hash === '#gallery' ? Gallery : Root;

render(<Page />, document.getElementById('root')!);
